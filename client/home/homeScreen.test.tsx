import { screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../core/testing/fakeHost';
import { htmlData, renderApp } from '../core/testing/renderApp';
import { stubFetch } from '../core/testing/stubFetch';

afterEach(() => {
  for (const key of ['agent', 'launch']) delete document.documentElement.dataset[key];
  vi.useRealTimers();
});

describe('home screen', () => {
  it('says the agent is ready once it answered', async () => {
    const host = installFakeHost();
    stubFetch(() => Response.json({ install: 'i-1' }));
    await renderApp('/');
    await vi.waitFor(() => expect(host.pending.map((call) => call.command)).toContain('sidecar_info'), { timeout: 10_000 });
    host.answer('sidecar_info', { port: 4600, token: 'e'.repeat(64) });
    expect(await screen.findByText('Agent ready', {}, { timeout: 10_000 })).toHaveRole('status');
  });

  it('shows why it cannot reach an agent outside the host', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    vi.stubEnv('VITE_TESSARY_AGENT_PORT', '');
    vi.stubEnv('VITE_TESSARY_AGENT_TOKEN', '');
    const { fetch } = stubFetch();
    await renderApp('/');
    await vi.advanceTimersByTimeAsync(11_000);
    await vi.waitFor(() => expect(htmlData('launch')).toBe('left'), { timeout: 10_000 });
    expect(await screen.findByRole('alert')).toHaveTextContent(
      /^The client is not running inside the desktop host, and no development address and token/,
    );
    expect(htmlData('agent')).toBe('failed');
    expect(fetch).not.toHaveBeenCalled();
  });
});
