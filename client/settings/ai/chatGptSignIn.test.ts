import { describe, expect, it, vi } from 'vitest';
import type { AuthStatus } from '../../core/agent/api/generalTypes';
import { AiAccounts } from '../../core/settings/aiAccounts';
import { memorySecrets } from '../../core/settings/fakeSecrets';
import { signedOut } from '../../core/settings/session';
import { ChatGptSignIn, type SignInMethod } from './chatGptSignIn';

/** A sign-in whose statuses come from a script; the last one repeats. */
function fixture(statuses: AuthStatus[], stored: Record<string, string> = {}) {
  const kept = memorySecrets(stored);
  const accounts = new AiAccounts(kept, signedOut);
  let at = 0;
  const auth = {
    status: vi.fn(async () => statuses[Math.min(at++, statuses.length - 1)] as AuthStatus),
    login: vi.fn(async () => ({})),
    cancel: vi.fn(async () => ({})),
  };
  const open = vi.fn();
  const refresh = vi.fn();
  const signIn = new ChatGptSignIn({ auth, accounts, open, refresh, wait: async () => undefined });
  return { signIn, auth, open, refresh, accounts, kept };
}

const running = (extra: Partial<NonNullable<AuthStatus['flow']>> = {}): AuthStatus => ({
  loggedIn: false,
  flow: { status: 'running', ...extra },
});

describe('the ChatGPT sign-in', () => {
  it('finishes at once without a login when already signed in, reusing the ChatGPT account', async () => {
    const existing = { id: 'c1', provider: 'openai-codex', label: 'ChatGPT subscription', modelId: 'gpt-5.5', createdAt: 'x' };
    const { signIn, auth, accounts, refresh } = fixture([{ loggedIn: true }], {
      'accounts.index': JSON.stringify([{ ...existing, id: 'k1', provider: 'anthropic' }, existing]),
      'accounts.active': 'k1',
      'engine.active': 'codex',
    });
    await signIn.start('browser');
    expect(auth.login).not.toHaveBeenCalled();
    expect(await accounts.getActiveId()).toBe('c1');
    expect(await accounts.getEngine()).toBe('pi');
    expect((await accounts.list()).length).toBe(2);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it.each<[SignInMethod, AuthStatus, string]>([
    ['browser', running({ url: 'https://auth/page', verificationUri: 'https://device' }), 'https://auth/page'],
    ['device_code', running({ url: 'https://auth/page', verificationUri: 'https://device', userCode: 'AB-12' }), 'https://device'],
  ])('with %s opens its page once, then adds and activates a ChatGPT account', async (method, flow, page) => {
    const { signIn, auth, open, accounts, kept } = fixture([{ loggedIn: false }, running(), flow, flow, { loggedIn: true }]);
    await signIn.start(method);
    expect(auth.login).toHaveBeenCalledWith('openai-codex', method);
    expect(open.mock.calls).toEqual([[page]]);
    const [added] = await accounts.list();
    expect(added).toMatchObject({ provider: 'openai-codex', modelId: 'gpt-5.5', label: 'ChatGPT subscription' });
    expect(await accounts.getActiveId()).toBe(added?.id);
    expect(kept.values.has(`account.${added?.id}.key`)).toBe(false);
    expect(signIn.getSnapshot()).toEqual({ running: false, method: null, flow: null, error: null });
  });

  it.each<[string, AuthStatus, string | null]>([
    ['a status without a flow is a cancel, never shown', { loggedIn: false }, null],
    ['a failed flow shows its error', { loggedIn: false, flow: { status: 'error', error: 'state mismatch' } }, 'state mismatch'],
    ['a failed flow without words', { loggedIn: false, flow: { status: 'error' } }, 'sign-in failed'],
  ])('%s', async (_name, outcome, error) => {
    const { signIn, accounts, refresh } = fixture([{ loggedIn: false }, running(), outcome]);
    await signIn.start('browser');
    expect(signIn.getSnapshot()).toMatchObject({ running: false, flow: null, error });
    expect(await accounts.list()).toEqual([]);
    expect(refresh).toHaveBeenCalled();
  });

  it('gives up after 400 statuses without an outcome', async () => {
    const { signIn, auth } = fixture([{ loggedIn: false }, running()]);
    await signIn.start('browser');
    expect(signIn.getSnapshot().error).toBe('timed out');
    expect(auth.status).toHaveBeenCalledTimes(401);
  });

  it('runs one at a time and shows the flow while it runs', async () => {
    const { auth } = fixture([]);
    const statuses = [{ loggedIn: false }, running({ url: 'https://auth/page' })];
    auth.status.mockImplementation(async () => statuses.shift() ?? { loggedIn: true });
    let release = () => {};
    const waiting = new Promise<void>((done) => {
      release = done;
    });
    const signIn = new ChatGptSignIn({
      auth,
      accounts: new AiAccounts(memorySecrets(), signedOut),
      open: vi.fn(),
      refresh: vi.fn(),
      wait: () => waiting,
    });
    const first = signIn.start('browser');
    await vi.waitFor(() => expect(signIn.getSnapshot().flow?.url).toBe('https://auth/page'));
    expect(signIn.getSnapshot().running).toBe(true);
    const second = signIn.start('device_code');
    release();
    await Promise.all([first, second]);
    expect(auth.login.mock.calls).toEqual([['openai-codex', 'browser']]);
    expect(signIn.getSnapshot().running).toBe(false);
  });
});
