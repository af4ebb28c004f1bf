import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GoTrueClient, Session } from '@supabase/auth-js';
import type { AccountSignIn } from '../agent/api/generalTypes';
import { memorySecrets } from '../settings/fakeSecrets';
import {
  CANCELLED,
  createAccountSession,
  createAuthClient,
  NOT_CONFIGURED_MESSAGE,
  SIGN_IN_POLLS,
  TIMED_OUT_MESSAGE,
  type AccountSessionDeps,
  type AuthService,
} from './accountSession';
import { secretStorage, SESSION_STORAGE_KEY } from './secretStorage';

const SERVICE = 'http://127.0.0.1:9/auth/v1';
const LOOPBACK = 'http://127.0.0.1:45678/callback';
const VERIFIER_KEY = `${SESSION_STORAGE_KEY}-code-verifier`;

function base64url(value: object): string {
  return btoa(JSON.stringify(value)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
}

function sessionReply(token: string, email = 'ada@example.com') {
  const now = Math.floor(Date.now() / 1000);
  const user = { id: '0b6a7a4e-3f0c-4f8e-9d4a-2c1f0e5b7a11', aud: 'authenticated', email };
  const accessToken = `${base64url({ alg: 'HS256', typ: 'JWT' })}.${base64url({
    sub: user.id,
    email,
    aud: 'authenticated',
    role: 'authenticated',
    iat: now,
    exp: now + 3600,
    session_id: token,
  })}.c2ln`;
  return {
    access_token: accessToken,
    token_type: 'bearer',
    expires_in: 3600,
    expires_at: now + 3600,
    refresh_token: `refresh-${token}`,
    user: { ...user, app_metadata: {}, user_metadata: {}, created_at: '2026-01-01T00:00:00Z' },
  };
}

interface SeenRequest {
  readonly path: string;
  readonly body: Record<string, unknown> | null;
  readonly apikey: string | null;
}

/**
 * Just enough of the account service over `fetch`: the PKCE exchange (codes starting with "bad" fail),
 * the one-time e-mail, its code ("123456" is right), and sign-out.
 */
function fakeAccountService() {
  const requests: SeenRequest[] = [];
  const json = (status: number, body: unknown) =>
    new Response(status === 204 ? null : JSON.stringify(body), {
      status,
      headers: { 'content-type': 'application/json' },
    });
  const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const body = typeof init?.body === 'string' ? (JSON.parse(init.body) as Record<string, unknown>) : null;
    const path = url.pathname.replace('/auth/v1', '') + url.search;
    requests.push({ path, body, apikey: new Headers(init?.headers).get('apikey') });
    if (path === '/token?grant_type=pkce') {
      if (String(body?.auth_code).startsWith('bad')) {
        return json(400, { error_code: 'flow_state_not_found', msg: 'The sign-in link has already been used.' });
      }
      return json(200, sessionReply(String(body?.auth_code)));
    }
    if (url.pathname.endsWith('/otp')) return json(200, {});
    if (path === '/verify') {
      if (body?.token !== '123456') return json(403, { error_code: 'otp_expired', msg: 'Token has expired or is invalid' });
      return json(200, sessionReply('verified', String(body.email)));
    }
    if (url.pathname.endsWith('/logout')) return json(204, null);
    return json(404, { msg: `no ${path}` });
  });
  return { fetch, requests };
}

const clients: GoTrueClient[] = [];
beforeEach(() => {
  // Each test makes its own service client on purpose; the library's warning about that is noise here.
  const warn = console.warn.bind(console);
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => {
    if (!String(args[0]).includes('Multiple GoTrueClient')) warn(...args);
  });
});
afterEach(async () => {
  for (const client of clients.splice(0)) await client.stopAutoRefresh();
});

/** A fake agent whose `result` answers from a list (the last answer repeats) and records cancels. */
function fakeAgent(answers: AccountSignIn[] = [{ status: 'waiting' }]) {
  let polls = 0;
  const agent = {
    start: vi.fn(async (): Promise<AccountSignIn> => ({ redirectTo: LOOPBACK })),
    result: vi.fn(async (): Promise<AccountSignIn> => answers[Math.min(polls++, answers.length - 1)]!),
    cancel: vi.fn(async () => ({})),
  };
  return agent;
}

function realSession(
  overrides: Partial<AccountSessionDeps> = {},
  store = memorySecrets({ [VERIFIER_KEY]: JSON.stringify('v'.repeat(56)) }),
) {
  const service = fakeAccountService();
  const auth = createAuthClient(SERVICE, 'sb_publishable_test', secretStorage(store), service.fetch);
  clients.push(auth);
  const agent = fakeAgent();
  const deps: AccountSessionDeps = {
    auth: () => auth,
    agent,
    openBrowser: vi.fn(async () => undefined),
    focusWindow: vi.fn(async () => undefined),
    wait: async () => undefined,
    now: () => Date.now(),
    ...overrides,
  };
  return { session: createAccountSession(deps), deps, service, store, auth };
}

const exchanges = (requests: readonly SeenRequest[]) => requests.filter((r) => r.path === '/token?grant_type=pkce');

describe('handleAuthCallback', () => {
  it.each([
    ['a fork link', 'tessary://fork/ab12cd34', false, []],
    ['a callback without a code', 'tessary://auth/callback?state=x', false, []],
    ['a code outside a callback', 'tessary://signin?code=abc', false, []],
    ['a callback with a code', 'tessary://auth/callback?code=abc', true, ['abc']],
    ['a callback further down the path', 'tessary://x/auth/callback/?code=c%2F1', true, ['c/1']],
  ])('%s', async (_name, link, handled, exchanged) => {
    const { session, service } = realSession();
    await expect(session.handleAuthCallback(link)).resolves.toBe(handled);
    expect(exchanges(service.requests).map((r) => r.body?.auth_code)).toEqual(exchanged);
  });

  it('fails on an address that does not parse, without asking the service', async () => {
    const { session, service } = realSession();
    await expect(session.handleAuthCallback('auth/callback?code=abc')).rejects.toThrow();
    expect(service.requests).toEqual([]);
  });

  it('keeps the exchanged session in the secret store, where a restarted client finds it', async () => {
    const { session, service, store } = realSession();
    await session.handleAuthCallback('tessary://auth/callback?code=first');
    expect(exchanges(service.requests)[0]?.body).toEqual({ auth_code: 'first', code_verifier: 'v'.repeat(56) });
    expect(exchanges(service.requests)[0]?.apikey).toBe('sb_publishable_test');
    expect(store.values.has(VERIFIER_KEY)).toBe(false);
    const kept = JSON.parse(store.values.get(SESSION_STORAGE_KEY) ?? 'null') as Session | null;
    expect(kept?.refresh_token).toBe('refresh-first');

    const restarted = realSession({}, store);
    expect(await restarted.session.accessToken()).toBe(kept?.access_token);
    expect(restarted.service.requests).toEqual([]);

    await restarted.session.signOut();
    expect(restarted.service.requests.map((r) => r.path)).toEqual(['/logout?scope=global']);
    expect(store.values.has(SESSION_STORAGE_KEY)).toBe(false);
    expect(await restarted.session.accessToken()).toBeNull();
  });
});

describe('exchangeAuthCode', () => {
  it.each([
    ['after a good exchange', 'good', true],
    ['after a failed one', 'bad-code', false],
  ])('hands a code to the service once: the second call yields false at once, %s', async (_name, code, ok) => {
    const { session, service } = realSession();
    const first = session.exchangeAuthCode(code);
    if (ok) await expect(first).resolves.toBe(true);
    else await expect(first).rejects.toThrow('The sign-in link has already been used.');
    await expect(session.exchangeAuthCode(code)).resolves.toBe(false);
    await expect(session.handleAuthCallback(`tessary://auth/callback?code=${code}`)).resolves.toBe(false);
    expect(exchanges(service.requests)).toHaveLength(1);
  });
});

describe('loopbackSignIn', () => {
  function driven(answers: AccountSignIn[], focusWindow = vi.fn(async () => undefined)) {
    const agent = fakeAgent(answers);
    const waits: number[] = [];
    const order: string[] = [];
    const exchanged: string[] = [];
    const auth = {
      exchangeCodeForSession: vi.fn(async (code: string) => {
        exchanged.push(code);
        order.push('exchange');
        return { data: {}, error: null };
      }),
    } as unknown as AuthService;
    const session = createAccountSession({
      auth: () => auth,
      agent,
      openBrowser: async () => undefined,
      focusWindow: async () => {
        order.push('focus');
        await focusWindow();
      },
      wait: async (ms) => {
        waits.push(ms);
      },
      now: () => 0,
    });
    const started: string[] = [];
    const run = session.loopbackSignIn(async (redirectTo) => {
      started.push(redirectTo);
      order.push('start');
    });
    return { run, agent, waits, order, exchanged, started };
  }

  it('starts with the loopback address, exchanges the code once it is done, then brings the window up', async () => {
    const { run, agent, waits, order, exchanged, started } = driven([
      { status: 'waiting' },
      { status: 'pending' },
      { status: 'done', code: 'c-1' },
    ]);
    await expect(run).resolves.toBeUndefined();
    expect(started).toEqual([LOOPBACK]);
    expect(exchanged).toEqual(['c-1']);
    expect(order).toEqual(['start', 'exchange', 'focus']);
    expect(agent.result).toHaveBeenCalledTimes(3);
    expect(waits).toEqual([1000, 1000]);
  });

  it('succeeds although the window could not be brought to the front', async () => {
    const { run } = driven([{ status: 'done', code: 'c-2' }], vi.fn(async () => Promise.reject(new Error('no window'))));
    await expect(run).resolves.toBeUndefined();
  });

  it.each([
    ['the agent reports an error', [{ status: 'error', error: 'The browser came back without a code.' }], 'The browser came back without a code.'],
    ['the sign-in was cancelled', [{ status: 'waiting' }, { status: 'idle' }], CANCELLED],
    ['no outcome comes', [{ status: 'waiting' }], TIMED_OUT_MESSAGE],
  ] as const)('fails when %s', async (_name, answers, message) => {
    const { run, exchanged } = driven([...answers]);
    await expect(run).rejects.toThrow(message);
    expect(exchanged).toEqual([]);
  });

  it(`gives up after ${SIGN_IN_POLLS} answers, waiting a second between them`, async () => {
    const { run, agent, waits } = driven([{ status: 'waiting' }]);
    await expect(run).rejects.toThrow(TIMED_OUT_MESSAGE);
    expect(agent.result).toHaveBeenCalledTimes(SIGN_IN_POLLS);
    expect(waits).toHaveLength(SIGN_IN_POLLS - 1);
    expect(new Set(waits)).toEqual(new Set([1000]));
  });
});

describe('signing in through the account service', () => {
  it('opens the provider page with the loopback address as redirect, without a request of its own', async () => {
    const { session, deps, service, store } = realSession({}, memorySecrets());
    (deps.agent as ReturnType<typeof fakeAgent>).result.mockResolvedValue({ status: 'done', code: 'from-browser' });
    await session.signInWithProvider('github');

    const opened = new URL(vi.mocked(deps.openBrowser).mock.calls[0]![0]);
    expect(opened.pathname).toBe('/auth/v1/authorize');
    expect(opened.searchParams.get('provider')).toBe('github');
    expect(opened.searchParams.get('redirect_to')).toBe(LOOPBACK);
    expect(opened.searchParams.get('code_challenge')).not.toBeNull();
    expect(service.requests.map((r) => r.path)).toEqual(['/token?grant_type=pkce']);
    expect(store.values.has(SESSION_STORAGE_KEY)).toBe(true);
  });

  it('signs in with the e-mailed code while the e-mail sign-in waits, which then ends as cancelled', async () => {
    let cancelled = false;
    let releaseWait: () => void = () => undefined;
    const { session, deps, service } = realSession(
      { wait: () => new Promise<void>((resolve) => (releaseWait = resolve)) },
      memorySecrets(),
    );
    const agent = deps.agent as ReturnType<typeof fakeAgent>;
    agent.result.mockImplementation(async () => ({ status: cancelled ? 'idle' : 'waiting' }));
    agent.cancel.mockImplementation(async () => {
      cancelled = true;
      releaseWait();
      return {};
    });

    let sent!: () => void;
    const wasSent = new Promise<void>((resolve) => (sent = resolve));
    const waiting = session.signInWithEmail('ada@example.com', () => sent());
    const outcome = waiting.then(
      () => 'signed in by the loop',
      (error: Error) => error.message,
    );
    await wasSent;
    const otp = service.requests.find((r) => r.path.startsWith('/otp'));
    expect(new URL(`http://x${otp!.path}`).searchParams.get('redirect_to')).toBe(LOOPBACK);
    expect(otp?.body?.email).toBe('ada@example.com');

    await expect(session.verifyEmailCode('ada@example.com', '000000')).rejects.toThrow('Token has expired or is invalid');
    expect(agent.cancel).not.toHaveBeenCalled();
    await session.verifyEmailCode('ada@example.com', ' 123456 ');
    expect(service.requests.filter((r) => r.path === '/verify').map((r) => r.body?.token)).toEqual(['000000', '123456']);
    expect(await outcome).toBe(CANCELLED);
    expect(await session.accessToken()).not.toBeNull();
  });

  it("fails with the service's own words when the e-mail cannot be sent, and never calls the sent callback", async () => {
    const { deps } = realSession({}, memorySecrets());
    const failing = vi.fn(async () => new Response(JSON.stringify({ msg: 'Email rate limit exceeded' }), { status: 429 }));
    const auth = createAuthClient(SERVICE, 'k', secretStorage(memorySecrets()), failing);
    clients.push(auth);
    const sent = vi.fn();
    const withFailingService = createAccountSession({ ...deps, auth: () => auth });
    await expect(withFailingService.signInWithEmail('ada@example.com', sent)).rejects.toThrow('Email rate limit exceeded');
    expect(sent).not.toHaveBeenCalled();
  });
});

describe('the session as the rest of the client reads it', () => {
  const HOUR = 3600;
  function withStored(expiresAt: number | undefined, refreshed: string | null) {
    const stored = { access_token: 'old', expires_at: expiresAt, user: { id: 'u', email: 'a@b.c' } };
    const refreshSession = vi.fn(async () => ({
      data: { session: refreshed === null ? null : { ...stored, access_token: refreshed } },
      error: null,
    }));
    const auth = {
      getSession: async () => ({ data: { session: stored }, error: null }),
      refreshSession,
    } as unknown as AuthService;
    const session = createAccountSession({
      auth: () => auth,
      agent: fakeAgent(),
      openBrowser: async () => undefined,
      focusWindow: async () => undefined,
      wait: async () => undefined,
      now: () => 1_000_000 * 1000,
    });
    return { session, refreshSession };
  }

  it.each([
    ['far from expiry', 1_000_000 + 2 * HOUR, 'new', 'old', false],
    ['inside the half hour', 1_000_000 + 29 * 60, 'new', 'new', true],
    ['expired', 1_000_000 - 10, 'new', 'new', true],
    ['without an expiry', undefined, 'new', 'new', true],
    ['when the refresh gives nothing', 1_000_000 + 60, null, 'old', true],
  ])('freshAccessToken %s', async (_name, expiresAt, refreshed, token, refreshes) => {
    const { session, refreshSession } = withStored(expiresAt, refreshed);
    expect(await session.freshAccessToken()).toBe(token);
    expect(refreshSession).toHaveBeenCalledTimes(refreshes ? 1 : 0);
    expect(await session.accessToken()).toBe('old');
  });

  it('reads as signed out and asks nobody when the installation has no account service', async () => {
    const agent = fakeAgent();
    const session = createAccountSession({
      auth: () => null,
      agent,
      openBrowser: async () => undefined,
      focusWindow: async () => undefined,
      wait: async () => undefined,
      now: () => 0,
    });
    expect(session.configured()).toBe(false);
    expect(await session.accessToken()).toBeNull();
    expect(await session.freshAccessToken()).toBeNull();
    expect(session.watchSession.current()).toBeNull();
    const users: unknown[] = [];
    session.onChange((user) => users.push(user));
    await vi.waitFor(() => expect(users).toEqual([null]));
    await expect(session.signInWithProvider('google')).rejects.toThrow(NOT_CONFIGURED_MESSAGE);
    expect(agent.start).not.toHaveBeenCalled();
  });

  it('watches the stored session: undefined before the first read, then each change', async () => {
    const { session, auth } = realSession();
    const seen: unknown[] = [];
    expect(session.watchSession.current()).toBeUndefined();
    const stop = session.watchSession.subscribe(() => seen.push(session.watchSession.current()?.email ?? null));
    await vi.waitFor(() => expect(seen).toEqual([null]));
    await session.exchangeAuthCode('watched');
    await vi.waitFor(() => expect(seen).toEqual([null, 'ada@example.com']));
    await auth.signOut();
    await vi.waitFor(() => expect(seen).toEqual([null, 'ada@example.com', null]));
    stop();
  });
});
