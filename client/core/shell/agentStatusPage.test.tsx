import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../testing/fakeHost';
import { deferred, stubFetch } from '../testing/stubFetch';

const AGENT = { port: 4555, token: 'c0ffee'.repeat(10) + 'c0ff' };

async function renderPage() {
  vi.resetModules();
  const { AgentStatusPage } = await import('./agentStatusPage');
  return render(<AgentStatusPage />);
}

function agentState() {
  return document.documentElement.dataset.agent;
}

afterEach(() => {
  delete document.documentElement.dataset.agent;
});

describe('AgentStatusPage', () => {
  it.each([
    { name: 'the agent is ready', answer: () => Response.json({ ok: true }), text: 'Agent ready', state: 'ready', role: 'status' },
    {
      name: 'the agent answers with an error',
      answer: () => Response.json({ error: 'The projects folder is not writable.' }, { status: 500 }),
      text: 'The projects folder is not writable.',
      state: 'failed',
      role: 'alert',
    },
  ])('starts, waits for the agent, then shows that $name', async ({ answer, text, state, role }) => {
    const host = installFakeHost();
    const health = deferred<Response>();
    const { sent } = stubFetch(() => health.promise);

    const { container } = await renderPage();
    expect(screen.getByRole('heading')).toHaveTextContent('Tessary');
    expect(screen.getByRole('status')).toHaveTextContent('Starting the agent…');
    expect(agentState()).toBe('starting');

    host.emit('sidecar-ready', AGENT);
    await vi.waitFor(() => expect(sent.map((request) => request.url)).toEqual(['http://127.0.0.1:4555/health']));
    expect(screen.getByRole('status')).toHaveTextContent('Starting the agent…');

    health.resolve(answer());
    expect(await screen.findByText(text)).toHaveRole(role);
    expect(screen.queryByText('Starting the agent…')).toBeNull();
    expect(agentState()).toBe(state);
    expect(container.textContent).not.toContain(AGENT.token);
  });

  it('shows why it cannot reach an agent outside the host', async () => {
    vi.stubEnv('VITE_TESSARY_AGENT_PORT', '');
    vi.stubEnv('VITE_TESSARY_AGENT_TOKEN', '');
    await renderPage();
    expect(await screen.findByRole('alert')).toHaveTextContent(
      /^The client is not running inside the desktop host, and no development address and token/,
    );
    expect(agentState()).toBe('failed');
  });
});
