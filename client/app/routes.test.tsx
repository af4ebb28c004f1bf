import { screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../core/testing/fakeHost';
import { renderApp } from './testing/renderApp';
import { stubFetch } from '../core/testing/stubFetch';
import { validateSettingsSearch } from './routes';

afterEach(() => {
  for (const key of ['agent', 'launch']) delete document.documentElement.dataset[key];
});

describe('the four routes', () => {
  it.each([
    ['/', 'Projects'],
    ['/community', 'Community'],
    ['/settings', 'Settings'],
    ['/projects/p-42', '…'],
  ])('%s shows %s', async (path, title) => {
    installFakeHost();
    stubFetch(() => Response.json({}));
    await renderApp(path);
    expect(await screen.findByRole('heading', { name: title })).toBeInTheDocument();
  });

  it('gives the workspace its project id', async () => {
    const host = installFakeHost();
    const { sent } = stubFetch((request) => {
      const path = new URL(request.url).pathname;
      if (path === '/projects/p-42') return Response.json({ name: 'Garden', template: 'web', install: 'done' });
      return Response.json(path === '/projects/p-42/worlds' ? { worlds: [], maxBytes: 0, types: [] } : []);
    });
    await renderApp('/projects/p-42');
    await vi.waitFor(() => expect(host.pending.map((call) => call.command)).toContain('sidecar_info'));
    host.answer('sidecar_info', { port: 4600, token: 'e'.repeat(64) });
    expect(await screen.findByRole('heading', { name: 'Garden' })).toBeInTheDocument();
    expect(sent.map((request) => new URL(request.url).pathname)).toContain('/projects/p-42');
  });

  it.each([
    ['/settings?section=spending', 'spending', 'Agent spending'],
    ['/settings?section=%22purchases%22', 'purchases', 'Agent purchases'],
  ])('the settings address %s passes its section', async (path, section, heading) => {
    installFakeHost();
    await renderApp(path);
    expect(await screen.findByRole('heading', { name: heading, level: 2 })).toBeInTheDocument();
    const marked = screen.getByRole('navigation', { name: 'Settings' }).querySelector('[aria-current="page"]');
    expect(marked).toHaveAttribute('data-section', section);
  });

  it.each([
    [{ section: 'services' }, { section: 'services' }],
    [{ section: 5 }, {}],
    [{ section: true }, {}],
    [{ section: ['a'] }, {}],
    [{ section: null }, {}],
    [{ other: 'x' }, {}],
  ])('the settings search %j is kept as %j', (search, expected) => {
    expect(validateSettingsSearch(search)).toEqual(expected);
  });

  it('says so for an address that is no screen', async () => {
    installFakeHost();
    await renderApp('/nowhere/at/all');
    expect(await screen.findByRole('heading', { name: 'Nothing is here' })).toBeInTheDocument();
  });

  it('hands an error of a screen to the error reporter and shows it', async () => {
    installFakeHost();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.doMock('../settings/settingsScreen', () => ({
      SettingsScreen: () => {
        throw new Error('settings broke');
      },
    }));
    const { pageErrors } = await renderApp('/settings');
    expect(await screen.findByRole('alert')).toHaveTextContent('settings broke');
    expect(pageErrors.map((error) => (error as Error).message)).toContain('settings broke');
    vi.doUnmock('../settings/settingsScreen');
  });
});
