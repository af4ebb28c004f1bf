import { afterEach, describe, expect, it, vi } from 'vitest';
import { setAccountSession } from '../settings/session';
import { communityApi } from './communityApi';
import { connectApi } from './connectApi';
import { hostedApi } from './hostedApi';
import { hostedPublicRequest, hostedRequest, SIGN_IN_FIRST_MESSAGE } from './hostedRequest';
import { fakeAccount, fakeHostedService, HOSTED_BASE, requestLine } from './hostedTesting';
import { profileApi } from './profileApi';

afterEach(() => setAccountSession(null));

const body = (init: RequestInit) => (typeof init.body === 'string' ? JSON.parse(init.body) : undefined);

describe('hostedRequest', () => {
  it.each([
    ['a 204 reads as an empty object', () => new Response(null, { status: 204 }), { value: {} }],
    ['a JSON body is the result', () => Response.json({ team: null }), { value: { team: null } }],
    ['a 2xx body that is not JSON reads as empty', () => new Response('ok', { status: 200 }), { value: {} }],
    ['a refusal says the service\'s words', () => Response.json({ error: 'That handle is taken.' }, { status: 409 }), { error: 'That handle is taken.' }],
    ['a refusal without `error` says its status', () => Response.json({ message: 'nope' }, { status: 404 }), { error: '404' }],
    ['a refusal that is not JSON says its status', () => new Response('<html>', { status: 502 }), { error: '502' }],
    ['an empty `error` counts as none', () => Response.json({ error: '' }, { status: 500 }), { error: '500' }],
  ] as const)('%s', async (_, reply, expected) => {
    fakeAccount();
    fakeHostedService(reply);
    const result = hostedRequest('/api/team');
    if ('value' in expected) await expect(result).resolves.toEqual(expected.value);
    else await expect(result).rejects.toThrow(new Error(expected.error));
  });

  it('sends the token, JSON and the time zone, with extra headers after them', async () => {
    fakeAccount('tok-9');
    const { sent } = fakeHostedService();
    await hostedRequest('/api/profile', {
      method: 'PUT',
      body: { handle: 'ann' },
      headers: { 'content-type': 'application/merge-patch+json', 'x-extra': '1' },
    });
    const [request] = sent;
    expect(request.url).toBe(`${HOSTED_BASE}/api/profile`);
    expect(request.method).toBe('PUT');
    expect(Object.fromEntries(request.headers)).toEqual({
      authorization: 'Bearer tok-9',
      'content-type': 'application/merge-patch+json',
      'x-timezone': Intl.DateTimeFormat().resolvedOptions().timeZone,
      'x-extra': '1',
    });
    expect(body(request.init)).toEqual({ handle: 'ann' });
  });

  it('signed out, it fails with words about signing in and sends nothing', async () => {
    fakeAccount(null);
    const { fetch } = fakeHostedService();
    await expect(hostedRequest('/api/team')).rejects.toThrow(SIGN_IN_FIRST_MESSAGE);
    expect(SIGN_IN_FIRST_MESSAGE).toMatch(/sign in/i);
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe('hostedPublicRequest', () => {
  it.each([
    ['signed out: no header at all', null, {}],
    ['signed in: the token and nothing else', 'tok-2', { authorization: 'Bearer tok-2' }],
  ] as const)('%s', async (_, token, headers) => {
    fakeAccount(token);
    const { sent } = fakeHostedService(() => Response.json({ apps: [] }));
    await expect(hostedPublicRequest('/api/community?sort=new')).resolves.toEqual({ apps: [] });
    expect(sent[0].method).toBe('GET');
    expect(Object.fromEntries(sent[0].headers)).toEqual(headers);
  });
});

// Each operation's request as the service receives it: ids go into paths unchanged, query values are
// encoded, except the listing's order key.
const operations: [string, () => Promise<unknown>, string, unknown][] = [
  ['team.get', () => hostedApi.team.get(), 'GET /api/team', undefined],
  ['team.rename', () => hostedApi.team.rename('Blue'), 'POST /api/team', { name: 'Blue' }],
  ['team.invite', () => hostedApi.team.invite('b@x.io'), 'POST /api/team/invitations', { email: 'b@x.io' }],
  ['team.revoke', () => hostedApi.team.revoke('i-1'), 'DELETE /api/team/invitations/i-1', undefined],
  ['team.answer', () => hostedApi.team.answer('i-1', 'decline'), 'POST /api/team/invitations/i-1', { action: 'decline' }],
  ['team.remove', () => hostedApi.team.remove('u-2'), 'DELETE /api/team/members/u-2', undefined],
  ['team.setRole', () => hostedApi.team.setRole('u-2', 'admin'), 'POST /api/team/members/u-2', { role: 'admin' }],
  ['profile', () => profileApi.profile(), 'GET /api/profile', undefined],
  ['setProfile', () => profileApi.setProfile({ handle: 'ann', displayName: 'Ann' }), 'PUT /api/profile', { handle: 'ann', displayName: 'Ann' }],
  ['apps', () => profileApi.apps(), 'GET /api/apps', undefined],
  ['updateApp', () => profileApi.updateApp('a1', { visibility: 'private', build: null }), 'PATCH /api/apps/a1', { visibility: 'private', build: null }],
  ['rotateKey', () => profileApi.rotateKey('a1'), 'POST /api/apps/a1/key', undefined],
  ['deleteApp', () => profileApi.deleteApp('a1'), 'DELETE /api/apps/a1', undefined],
  ['domain', () => profileApi.domain('a1'), 'GET /api/apps/a1/domain', undefined],
  ['setDomain to none', () => profileApi.setDomain('a1', null), 'PUT /api/apps/a1/domain', { domain: null }],
  ['connect.accounts', () => connectApi.accounts(), 'GET /api/connect/accounts', undefined],
  ['connect.apps', () => connectApi.apps('google sheets&co'), 'GET /api/connect/apps?q=google%20sheets%26co', undefined],
  ['connect.remove', () => connectApi.remove('c-1'), 'DELETE /api/connect/accounts/c-1', undefined],
  ['community.page', () => communityApi.page('top&week'), 'GET /api/community?sort=top&week', undefined],
  ['community.like', () => communityApi.like('a1', false), 'POST /api/apps/a1/like', { on: false }],
  ['community.follow', () => communityApi.follow('ann', true), 'POST /api/follows', { handle: 'ann', on: true }],
  ['community.createCollection', () => communityApi.createCollection('Best'), 'POST /api/collections', { name: 'Best' }],
  ['community.removeCollection', () => communityApi.removeCollection('k1'), 'DELETE /api/collections/k1', undefined],
  ['community.collect', () => communityApi.collect('k1', 'a1', true), 'POST /api/collections/k1/apps', { appId: 'a1', on: true }],
  ['community.suggestion', () => communityApi.suggestion('vr room'), 'GET /api/leaderboard?template=vr%20room', undefined],
];

describe('hosted operations', () => {
  it.each(operations)('%s', async (_, call, line, sentBody) => {
    fakeAccount();
    const { sent } = fakeHostedService(() => Response.json({ apps: [], accounts: [] }));
    await call();
    expect(sent.map(requestLine)).toEqual([line]);
    expect(body(sent[0].init)).toEqual(sentBody);
  });

  it('connecting opens the page the service names in the browser', async () => {
    fakeAccount();
    const { sent, host } = fakeHostedService(() => Response.json({ url: 'https://connect.example/flow/1' }));
    const started = connectApi.start('notion');
    await vi.waitFor(() => expect(host.pending.map((call) => call.command)).toEqual(['opener_open']));
    expect(host.pending[0].args).toEqual({ url: 'https://connect.example/flow/1' });
    host.answer('opener_open', null);
    await started;
    expect(sent.map(requestLine)).toEqual(['POST /api/connect/link']);
    expect(body(sent[0].init)).toEqual({ app: 'notion' });
  });

  it('a hosted page opens at the service\'s own address', async () => {
    const { host } = fakeHostedService();
    const opening = communityApi.site('/@ann');
    await vi.waitFor(() => expect(host.pending[0]?.args).toEqual({ url: `${HOSTED_BASE}/@ann` }));
    host.answer('opener_open', null);
    await opening;
  });
});
