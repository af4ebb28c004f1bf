import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../testing/fakeHost';
import { stubFetch } from '../../testing/stubFetch';

const AGENT = { port: 4321, token: 'a+b/c'.padEnd(64, 'f') };

async function loadApi() {
  vi.resetModules();
  const host = installFakeHost();
  const { agentConnection } = await import('../agentConnection');
  const { successNotice } = await import('../successNotice');
  const { agentApi } = await import('./agentApi');
  return { host, agentConnection, successNotice, agentApi };
}

type Loaded = Awaited<ReturnType<typeof loadApi>>;

describe('agentApi replies', () => {
  let loaded: Loaded;
  beforeEach(async () => {
    loaded = await loadApi();
    loaded.agentConnection.announce(AGENT);
  });

  it.each([
    { name: 'models', call: (l: Loaded) => l.agentApi.models('openai'), reply: { models: ['gpt-5.4-mini'], other: 1 }, expected: ['gpt-5.4-mini'] },
    { name: 'payments', call: (l: Loaded) => l.agentApi.payments(), reply: { payments: [{ usd: 0.2 }] }, expected: [{ usd: 0.2 }] },
    { name: 'routstr.nodes', call: (l: Loaded) => l.agentApi.routstr.nodes(), reply: { nodes: [{ url: 'u', name: 'n' }] }, expected: [{ url: 'u', name: 'n' }] },
    { name: 'projects.create', call: (l: Loaded) => l.agentApi.projects.create('a', 'b'), reply: { id: 'p9', name: 'a' }, expected: { id: 'p9', name: 'a' } },
  ])('$name yields its reply as the table says', async ({ call, reply, expected }) => {
    stubFetch(() => Response.json(reply));
    await expect(call(loaded)).resolves.toEqual(expected);
  });

  it.each([
    { name: 'assets.raw', call: (l: Loaded) => l.agentApi.assets.raw('p1', 'a.glb') },
    { name: 'captures.image', call: (l: Loaded) => l.agentApi.captures.image('p1', 'c.jpg') },
    { name: 'captures.cover', call: (l: Loaded) => l.agentApi.captures.cover('p1') },
  ])('$name yields the raw bytes and tells nobody', async ({ call }) => {
    stubFetch(() => new Response(new Uint8Array([1, 2, 3]), { headers: { 'content-type': 'image/png' } }));
    const notice = vi.fn();
    loaded.successNotice.set(notice);
    const blob = (await call(loaded)) as Blob;
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(new Uint8Array([1, 2, 3]));
    expect(notice).not.toHaveBeenCalled();
  });

  describe('projects.capture', () => {
    it('yields the image and the decoded check text', async () => {
      stubFetch(() => new Response(new Uint8Array([9]), { headers: { 'x-tessary-check': 'scene%20loaded%3A%203%20meshes' } }));
      const capture = await loaded.agentApi.projects.capture('p1');
      expect(capture.check).toBe('scene loaded: 3 meshes');
      expect(new Uint8Array(await capture.image.arrayBuffer())).toEqual(new Uint8Array([9]));
    });

    it('yields an empty check when the header is missing', async () => {
      stubFetch(() => new Response(new Uint8Array([9])));
      await expect(loaded.agentApi.projects.capture('p1')).resolves.toMatchObject({ check: '' });
    });

    it("fails with the service's error text", async () => {
      stubFetch(() => Response.json({ error: 'Unity is not installed.' }, { status: 409 }));
      await expect(loaded.agentApi.projects.capture('p1')).rejects.toThrow('Unity is not installed.');
    });
  });

  describe('runs.smokeShot', () => {
    it('yields a data address of the picture', async () => {
      stubFetch(() => new Response(new Uint8Array([104, 105]), { headers: { 'content-type': 'image/png' } }));
      await expect(loaded.agentApi.runs.smokeShot('r1', 1)).resolves.toBe('data:image/png;base64,aGk=');
    });

    it.each([404, 500])('yields nothing for a %i reply instead of failing', async (status) => {
      stubFetch(() => Response.json({ error: 'no picture' }, { status }));
      await expect(loaded.agentApi.runs.smokeShot('r1', 3)).resolves.toBeUndefined();
    });
  });
});

describe('runs.eventsUrl', () => {
  it('builds the stream address with the token in the query, once the agent is known, and sends nothing', async () => {
    const loaded = await loadApi();
    const { fetch } = stubFetch();
    const url = loaded.agentApi.runs.eventsUrl('r1');
    const later = loaded.agentApi.runs.eventsUrl('r1', 17);
    (loaded.host as FakeHost).emit('sidecar-ready', AGENT);
    const token = encodeURIComponent(AGENT.token);
    await expect(url).resolves.toBe(`http://127.0.0.1:4321/runs/r1/events?since=-1&token=${token}`);
    await expect(later).resolves.toBe(`http://127.0.0.1:4321/runs/r1/events?since=17&token=${token}`);
    expect(token).toContain('%2B');
    expect(fetch).not.toHaveBeenCalled();
  });
});
