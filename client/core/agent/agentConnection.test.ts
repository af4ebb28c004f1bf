import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../testing/fakeHost';
import { settled, stubFetch } from '../testing/stubFetch';

// Each test loads the agent modules afresh: the connection is page-lived state.
async function loadAgent() {
  vi.resetModules();
  const connection = await import('./agentConnection');
  const request = await import('./agentRequest');
  return { ...connection, ...request };
}

const A = { port: 4101, token: 'a'.repeat(64) };
const B = { port: 4102, token: 'b'.repeat(64) };

type Step = ['event', typeof A] | ['info', typeof A | null] | ['info refused'];

function play(host: FakeHost, step: Step) {
  if (step[0] === 'event') host.emit('sidecar-ready', step[1]);
  else if (step[0] === 'info') host.answer('sidecar_info', step[1]);
  else host.refuse('sidecar_info', 'command sidecar_info is not allowed');
}

describe('agent discovery inside the host', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
  });

  it('subscribes to the announcement and asks sidecar_info in the same moment it starts', async () => {
    const { startAgentDiscovery } = await loadAgent();
    startAgentDiscovery();
    expect(host.calls).toEqual(['listen sidecar-ready', 'invoke sidecar_info']);
    startAgentDiscovery();
    expect(host.calls).toHaveLength(2);
  });

  it.each<{ name: string; steps: Step[]; first: typeof A; later: typeof A }>([
    { name: 'the event, and a late info answer does not replace it', steps: [['event', A], ['info', B]], first: A, later: A },
    { name: 'the info answer when it comes first', steps: [['info', A]], first: A, later: A },
    { name: 'the event after a null info answer', steps: [['info', null], ['event', A]], first: A, later: A },
    { name: 'the event when sidecar_info is refused', steps: [['info refused'], ['event', A]], first: A, later: A },
    { name: 'a second event with another port for later requests', steps: [['event', A], ['event', B]], first: A, later: B },
    { name: 'an event after the info answer', steps: [['info', A], ['event', B]], first: A, later: B },
  ])('takes $name', async ({ steps, first, later }) => {
    const { agentRequest, startAgentDiscovery } = await loadAgent();
    const { sent } = stubFetch();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    startAgentDiscovery();

    const early = agentRequest('/early');
    for (const step of steps) {
      play(host, step);
      await settled();
    }
    await early;
    await agentRequest('/later');

    expect(sent.map((request) => [request.url, request.headers.get('authorization')])).toEqual([
      [`http://127.0.0.1:${first.port}/early`, `Bearer ${first.token}`],
      [`http://127.0.0.1:${later.port}/later`, `Bearer ${later.token}`],
    ]);
  });

  it('holds requests until the agent is known, then sends them all in the order they were made', async () => {
    const { agentBlob, agentRequest, startAgentDiscovery } = await loadAgent();
    const { sent } = stubFetch(() => Response.json({}));
    startAgentDiscovery();

    const waiting = [agentRequest('/a'), agentBlob('/b'), agentRequest('/c', { method: 'POST', body: '{}' })];
    host.answer('sidecar_info', null);
    await settled();
    expect(sent).toEqual([]);

    host.emit('sidecar-ready', A);
    await Promise.all(waiting);
    expect(sent.map((request) => `${request.method} ${request.url}`)).toEqual([
      'GET http://127.0.0.1:4101/a',
      'GET http://127.0.0.1:4101/b',
      'POST http://127.0.0.1:4101/c',
    ]);
  });

  it('starts discovery on the first request if nothing started it', async () => {
    const { agentRequest } = await loadAgent();
    const { sent } = stubFetch();
    const reply = agentRequest('/health');
    expect(host.calls).toEqual(['listen sidecar-ready', 'invoke sidecar_info']);
    host.answer('sidecar_info', A);
    await reply;
    expect(sent[0]?.url).toBe('http://127.0.0.1:4101/health');
  });
});

describe('agent connection outside the host', () => {
  it.each([
    {
      name: 'fails at once when no development agent is configured',
      env: { port: '', token: '' },
      failure: /not running inside the desktop host, and no development address and token/,
    },
    {
      name: 'fails at once when only the port is configured',
      env: { port: '4200', token: '' },
      failure: /no development address and token of the agent service are configured/,
    },
    {
      name: 'names a development port that is not a port',
      env: { port: '42a', token: 'dev-token' },
      failure: /VITE_TESSARY_AGENT_PORT must be a port number from 1 to 65535, not "42a"/,
    },
    {
      name: 'names a development port out of range',
      env: { port: '70000', token: 'dev-token' },
      failure: /not "70000"/,
    },
  ])('$name', async ({ env, failure }) => {
    vi.stubEnv('VITE_TESSARY_AGENT_PORT', env.port);
    vi.stubEnv('VITE_TESSARY_AGENT_TOKEN', env.token);
    const { agentRequest, agentBlob, startAgentDiscovery } = await loadAgent();
    const { fetch } = stubFetch();
    startAgentDiscovery();

    await expect(agentRequest('/health')).rejects.toThrow(failure);
    await expect(agentBlob('/projects/p/raw?path=a.png')).rejects.toThrow(failure);
    expect(fetch).not.toHaveBeenCalled();
    expect(window.__TESSARY__).toBeUndefined();
  });

  it('uses the configured development agent', async () => {
    vi.stubEnv('VITE_TESSARY_AGENT_PORT', '4200');
    vi.stubEnv('VITE_TESSARY_AGENT_TOKEN', 'dev-token');
    const { agentRequest } = await loadAgent();
    const { sent } = stubFetch();

    await agentRequest('/health');
    expect(sent[0]?.url).toBe('http://127.0.0.1:4200/health');
    expect(sent[0]?.headers.get('authorization')).toBe('Bearer dev-token');
  });
});
