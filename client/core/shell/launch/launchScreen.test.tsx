import { screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../testing/fakeHost';
import { htmlData, renderApp } from '../../../app/testing/renderApp';
import { deferred, stubFetch } from '../../testing/stubFetch';

const AGENT = { port: 4555, token: 'c0ffee'.repeat(10) + 'c0ff' };

afterEach(() => {
  for (const key of ['agent', 'launch']) delete document.documentElement.dataset[key];
  vi.useRealTimers();
});

const launchShown = () => htmlData('launch') === 'shown';

async function waitForSidecarInfo(host: FakeHost) {
  await vi.waitFor(() => expect(host.pending.map((call) => call.command)).toContain('sidecar_info'), { timeout: 10_000 });
}

describe('launchScreen', () => {
  it('stays while the agent has not announced itself, then leaves once it answers', async () => {
    const host = installFakeHost();
    const health = deferred<Response>();
    const { sent } = stubFetch(() => health.promise);
    const { container } = await renderApp('/');

    await vi.waitFor(() => expect(launchShown()).toBe(true), { timeout: 10_000 });
    expect(screen.getAllByText('Tessary').length).toBeGreaterThan(0);
    // The mark has assembled; still nobody to ask.
    expect(await screen.findByText('Starting the agent…', {}, { timeout: 10_000 })).toBeVisible();
    expect(htmlData('agent')).toBe('starting');
    expect(sent).toEqual([]);

    host.emit('sidecar-ready', AGENT);
    await vi.waitFor(() => expect(sent.map((request) => request.url)).toEqual(['http://127.0.0.1:4555/health']), { timeout: 10_000 });
    expect(launchShown()).toBe(true);

    health.resolve(Response.json({ install: 'i-1' }));
    await vi.waitFor(() => expect(htmlData('launch')).toBe('left'), { timeout: 10_000 });
    expect(htmlData('agent')).toBe('ready');
    expect(screen.queryByText('Starting the agent…')).toBeNull();
    expect(await screen.findByRole('heading', { name: 'Projects' })).toBeVisible();
    expect(container.textContent).not.toContain(AGENT.token);
  });

  it('leaves only after the mark has assembled, even when the probe answered at once', async () => {
    const host = installFakeHost();
    stubFetch(() => Response.json({}));
    await renderApp('/');
    await waitForSidecarInfo(host);
    host.answer('sidecar_info', AGENT);

    await vi.waitFor(() => expect(htmlData('agent')).toBe('ready'), { timeout: 10_000 });
    expect(launchShown()).toBe(true);
    expect(screen.queryByText('Starting the agent…')).toBeNull();

    await screen.findByText('Starting the agent…', {}, { timeout: 10_000 });
    await vi.waitFor(() => expect(htmlData('launch')).toBe('left'), { timeout: 10_000 });
  });

  it('leaves after 21 failed probes, 500 ms apart, and the home screen shows why', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const host = installFakeHost();
    const { sent } = stubFetch(() => Response.json({ error: 'The projects folder is not writable.' }, { status: 500 }));
    await renderApp('/');
    await waitForSidecarInfo(host);
    host.answer('sidecar_info', AGENT);

    await vi.advanceTimersByTimeAsync(9_000);
    expect(launchShown()).toBe(true);
    expect(sent.length).toBeGreaterThan(10);
    expect(sent.length).toBeLessThan(21);

    await vi.advanceTimersByTimeAsync(3_000);
    await vi.waitFor(() => expect(htmlData('launch')).toBe('left'), { timeout: 10_000 });
    expect(sent).toHaveLength(21);
    expect(htmlData('agent')).toBe('failed');
    expect(await screen.findByText('agent unavailable')).toHaveAttribute('title', 'The projects folder is not writable.');
  });

  it('shows once per page life', async () => {
    const host = installFakeHost();
    stubFetch(() => Response.json({}));
    const first = await renderApp('/');
    await waitForSidecarInfo(host);
    host.answer('sidecar_info', AGENT);
    await vi.waitFor(() => expect(htmlData('launch')).toBe('left'), { timeout: 10_000 });
    first.unmount();

    await renderApp('/settings', { freshModules: false });
    expect(await screen.findByRole('heading', { name: 'Settings' })).toBeVisible();
    expect(htmlData('launch')).toBe('left');
    expect(screen.queryByRole('img', { name: 'Tessary' })).toBeNull();
  });
});
