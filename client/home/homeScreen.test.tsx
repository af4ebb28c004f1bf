import { screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../core/testing/fakeHost';
import { htmlData, renderApp } from '../app/testing/renderApp';
import { stubFetch } from '../core/testing/stubFetch';

afterEach(() => {
  for (const key of ['agent', 'launch']) delete document.documentElement.dataset[key];
  vi.useRealTimers();
});

describe('home screen', () => {
  it('shows the version once the agent answered, and the way to the other screens', async () => {
    const host = installFakeHost();
    stubFetch((request) => Response.json(new URL(request.url).pathname === '/projects' ? [] : { install: 'i-1' }));
    await renderApp('/');
    expect(await screen.findByText('connecting to agent…')).toHaveRole('status');
    await vi.waitFor(() => expect(host.pending.map((call) => call.command)).toContain('sidecar_info'), { timeout: 10_000 });
    host.answer('sidecar_info', { port: 4600, token: 'e'.repeat(64) });
    const version = await screen.findByText('0.15.4', {}, { timeout: 10_000 });
    expect(version).toHaveRole('status');
    expect(version).toHaveAttribute('title', 'Tessary 0.15.4');
    expect(await screen.findByText('No projects yet.')).toBeVisible();
    expect(screen.getByRole('link', { name: 'Community' })).toHaveAttribute('href', '/community');
    expect(screen.getAllByRole('link', { name: 'Settings' }).map((link) => link.getAttribute('href'))).toContain('/settings');
  });

  it('shows why it cannot reach an agent outside the host', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    vi.stubEnv('VITE_TESSARY_AGENT_PORT', '');
    vi.stubEnv('VITE_TESSARY_AGENT_TOKEN', '');
    const { fetch } = stubFetch();
    await renderApp('/');
    await vi.advanceTimersByTimeAsync(11_000);
    await vi.waitFor(() => expect(htmlData('launch')).toBe('left'), { timeout: 10_000 });
    const status = await screen.findByText('agent unavailable');
    expect(status).toHaveRole('status');
    expect(status.title).toMatch(/^The client is not running inside the desktop host, and no development address and token/);
    expect(screen.getByRole('button', { name: 'Create' })).toBeDisabled();
    expect(screen.queryByRole('list', { name: 'Projects' })).toBeNull();
    expect(htmlData('agent')).toBe('failed');
    expect(fetch).not.toHaveBeenCalled();
  });
});
