import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../testing/fakeHost';
import { stubFetch } from '../testing/stubFetch';

const AGENT = { port: 4321, token: '0123456789abcdef'.repeat(4) };

// A fresh copy of the agent modules per test, already connected to AGENT.
async function connectedAgent() {
  vi.resetModules();
  installFakeHost();
  const { agentConnection } = await import('./agentConnection');
  const request = await import('./agentRequest');
  const { successNotice } = await import('./successNotice');
  agentConnection.announce(AGENT);
  return { ...request, successNotice };
}

type Agent = Awaited<ReturnType<typeof connectedAgent>>;

function reply(status: number, statusText: string, body: string | null) {
  return () => new Response(body, { status, statusText });
}

describe('agentRequest', () => {
  let agent: Agent;
  beforeEach(async () => {
    agent = await connectedAgent();
  });

  it.each([
    { name: 'the JSON error text', status: 404, statusText: 'Not Found', body: '{"error":"Project not found"}', message: 'Project not found' },
    { name: 'the status text when the body is not JSON', status: 502, statusText: 'Bad Gateway', body: '<html>proxy</html>', message: 'Bad Gateway' },
    { name: 'the status text when the body is empty', status: 401, statusText: 'Unauthorized', body: null, message: 'Unauthorized' },
    { name: 'the status code when the JSON has no error', status: 500, statusText: 'Internal Server Error', body: '{"detail":"x"}', message: '500' },
    { name: 'the status code when the error is null', status: 500, statusText: 'Internal Server Error', body: '{"error":null}', message: '500' },
    { name: 'the status code when the JSON is not an object', status: 409, statusText: 'Conflict', body: '["busy"]', message: '409' },
    { name: 'the status code when there is no status text either', status: 503, statusText: '', body: 'down', message: '503' },
  ])('fails a non-2xx reply with $name', async ({ status, statusText, body, message }) => {
    stubFetch(reply(status, statusText, body));
    await expect(agent.agentRequest('/projects/p1')).rejects.toMatchObject({
      name: 'AgentRequestError',
      message,
      status,
    });
  });

  it.each([
    { name: 'nothing for 204', status: 204, body: null, expected: undefined },
    { name: 'null for a JSON null', status: 200, body: 'null', expected: null },
    { name: 'the parsed JSON', status: 201, body: '{"id":"p1","files":[]}', expected: { id: 'p1', files: [] } },
  ])('yields $name', async ({ status, body, expected }) => {
    stubFetch(reply(status, '', body));
    await expect(agent.agentRequest('/projects', { method: 'POST', body: '{}' })).resolves.toEqual(expected);
  });

  it('fails a 2xx reply whose body is not JSON with the parse error', async () => {
    stubFetch(reply(200, 'OK', 'plain words'));
    await expect(agent.agentRequest('/health')).rejects.toThrow(SyntaxError);
  });

  it('passes a network failure through unchanged', async () => {
    const refused = new TypeError('Could not connect to the server.');
    stubFetch(() => Promise.reject(refused));
    await expect(agent.agentRequest('/health')).rejects.toBe(refused);
  });

  it('sends the token and the JSON content type on a GET without options', async () => {
    const { sent } = stubFetch();
    await agent.agentRequest('/projects?limit=2');
    expect(sent).toHaveLength(1);
    const [request] = sent;
    expect(request?.url).toBe('http://127.0.0.1:4321/projects?limit=2');
    expect(request?.method).toBe('GET');
    expect(Object.fromEntries(request?.headers ?? [])).toEqual({
      authorization: `Bearer ${AGENT.token}`,
      'content-type': 'application/json',
    });
  });

  it("lets the caller's headers replace ours by name and passes other options through", async () => {
    const { sent } = stubFetch();
    const signal = new AbortController().signal;
    await agent.agentRequest('/files', {
      method: 'PUT',
      body: '"text"',
      headers: { 'Content-Type': 'text/plain', 'x-request': '7' },
      signal,
    });
    const [request] = sent;
    expect(Object.fromEntries(request?.headers ?? [])).toEqual({
      authorization: `Bearer ${AGENT.token}`,
      'content-type': 'text/plain',
      'x-request': '7',
    });
    expect(request?.init.signal).toBe(signal);
    expect(request?.init.body).toBe('"text"');
  });

  it('refuses a path that does not start with a slash', async () => {
    const { fetch } = stubFetch();
    await expect(agent.agentRequest('health')).rejects.toThrow('An agent path starts with "/": health');
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe('successNotice', () => {
  let agent: Agent;
  beforeEach(async () => {
    agent = await connectedAgent();
  });

  it.each([
    { method: 'POST', body: '{"name":"cube"}', notice: ['POST', '/projects', { name: 'cube' }] },
    { method: 'put', body: '[1,2]', notice: ['PUT', '/projects', [1, 2]] },
    { method: 'PATCH', body: 'null', notice: ['PATCH', '/projects', null] },
    { method: 'DELETE', body: undefined, notice: ['DELETE', '/projects', undefined] },
    { method: 'POST', body: new Blob(['{}']), notice: ['POST', '/projects', undefined] },
    { method: 'GET', body: undefined, notice: null },
    { method: undefined, body: undefined, notice: null },
    { method: 'POST', body: 'not json', notice: null },
  ])('after a successful $method with body $body is told $notice', async ({ method, body, notice }) => {
    stubFetch(reply(204, 'No Content', null));
    const listener = vi.fn();
    agent.successNotice.set(listener);
    await agent.agentRequest('/projects', { method, body });
    if (notice === null) expect(listener).not.toHaveBeenCalled();
    else expect(listener.mock.calls).toEqual([notice]);
  });

  it('is not told about a failed write', async () => {
    stubFetch(reply(500, 'Internal Server Error', '{"error":"disk full"}'));
    const listener = vi.fn();
    agent.successNotice.set(listener);
    await expect(agent.agentRequest('/projects', { method: 'POST', body: '{}' })).rejects.toThrow('disk full');
    expect(listener).not.toHaveBeenCalled();
  });

  it.each([
    {
      name: 'throws',
      listener: () => {
        throw new Error('analytics broke');
      },
    },
    { name: 'rejects later', listener: () => Promise.reject(new Error('analytics broke')) },
  ])('does not fail the request when the listener $name', async ({ listener }) => {
    stubFetch(() => Response.json({ id: 'p1' }));
    agent.successNotice.set(listener);
    await expect(agent.agentRequest('/projects', { method: 'POST', body: '{}' })).resolves.toEqual({ id: 'p1' });
  });

  it('calls only the listener set last', async () => {
    stubFetch();
    const first = vi.fn();
    const second = vi.fn();
    agent.successNotice.set(first);
    agent.successNotice.set(second);
    await agent.agentRequest('/projects', { method: 'POST' });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
  });
});

describe('agentBlob', () => {
  let agent: Agent;
  beforeEach(async () => {
    agent = await connectedAgent();
  });

  it('yields the raw bytes of a GET with the agent headers, and never tells successNotice', async () => {
    const { sent } = stubFetch(() => new Response(new Uint8Array([137, 80, 78, 71])));
    const listener = vi.fn();
    agent.successNotice.set(listener);

    const blob = await agent.agentBlob('/projects/p1/raw?path=cover.png');

    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(new Uint8Array([137, 80, 78, 71]));
    expect(sent.map((request) => [request.method, request.url, request.headers.get('authorization')])).toEqual([
      ['GET', 'http://127.0.0.1:4321/projects/p1/raw?path=cover.png', `Bearer ${AGENT.token}`],
    ]);
    expect(listener).not.toHaveBeenCalled();
  });

  it('fails with the same rule as agentRequest', async () => {
    stubFetch(reply(404, 'Not Found', '{"error":"No such file: cover.png"}'));
    await expect(agent.agentBlob('/projects/p1/raw?path=cover.png')).rejects.toThrow('No such file: cover.png');
  });
});
