// The client's connection to the hosted account service: signing in and out, the session kept in the
// secret store, and the access token that the hosted service accepts.
//
// The sign-in page opens in the user's own browser, whose final redirect lands on a loopback listener of
// the agent service; the client learns the outcome by polling the agent service. The same code can also
// arrive as a `tessary://…auth/callback?code=…` link, so every code is exchanged at most once.
import { GoTrueClient, type Session } from '@supabase/auth-js';
import type { AccountSignIn } from '../agent/api/generalTypes';
import { signin } from '../agent/api/signIns';
import { invoke, isInsideHost, settings } from '../host/hostBridge';
import { configuredAddress } from '../hosted/hostedAddress';
import { openExternal } from '../host/openExternal';
import { secretStore } from '../host/secretStore';
import type { AccountSessionSource, AccountUser } from '../settings/session';
import { secretStorage, SESSION_STORAGE_KEY } from './secretStorage';

declare module '../host/hostBridge' {
  interface HostCommands {
    window_set_focus: { args: undefined; result: null };
  }
}

export const SIGN_IN_POLLS = 620;
export const SIGN_IN_POLL_INTERVAL_MS = 1000;
/** How long before its expiry a token handed out for a long-running use is refreshed. */
export const FRESH_TOKEN_MARGIN_MS = 1_800_000;

/** The failure of a sign-in the user (or a verified code) ended; never shown. */
export const CANCELLED = 'cancelled';
export const TIMED_OUT_MESSAGE = 'Sign-in timed out. Try again.';
export const NOT_CONFIGURED_MESSAGE =
  'This installation has no Tessary account service: its address (TESSARY_ACCOUNT_URL) and key (TESSARY_ACCOUNT_KEY) are not set.';

export type SignInProvider = 'github' | 'google';

/** A session as screens see it. */
export interface AccountSessionInfo {
  readonly accessToken: string;
  /** Seconds since the epoch; null when the service gave none. */
  readonly expiresAt: number | null;
  readonly userId: string;
  readonly email: string | null;
}

/** What of the account service client is used; a test can stand in for it. */
export type AuthService = Pick<
  GoTrueClient,
  | 'exchangeCodeForSession'
  | 'signInWithOAuth'
  | 'signInWithOtp'
  | 'verifyOtp'
  | 'signOut'
  | 'getSession'
  | 'refreshSession'
  | 'onAuthStateChange'
>;

/** The agent service's side of a sign-in: the loopback listener that catches the browser's redirect. */
export interface SignInAgent {
  start(): Promise<AccountSignIn>;
  result(): Promise<AccountSignIn>;
  cancel(): Promise<unknown>;
}

export interface AccountSessionDeps {
  /** The account service client, or null when this installation has none; asked on every use. */
  auth(): AuthService | null;
  agent: SignInAgent;
  openBrowser(url: string): Promise<void>;
  /** Brings the application window to the front; does nothing outside the desktop host. */
  focusWindow(): Promise<void>;
  wait(ms: number): Promise<void>;
  now(): number;
}

/** An observable value: undefined until the stored session was read once, then the session or null. */
export interface SessionWatch {
  current(): AccountSessionInfo | null | undefined;
  /** Calls `listener` after every change; returns the unsubscribe. */
  subscribe(listener: () => void): () => void;
}

export interface AccountSession extends AccountSessionSource {
  configured(): boolean;
  exchangeAuthCode(code: string): Promise<boolean>;
  handleAuthCallback(link: string): Promise<boolean>;
  loopbackSignIn(startStep: (redirectTo: string) => Promise<void>): Promise<void>;
  signInWithProvider(provider: SignInProvider): Promise<void>;
  signInWithEmail(email: string, onSent: () => void): Promise<void>;
  verifyEmailCode(email: string, code: string): Promise<void>;
  cancelSignIn(): Promise<void>;
  signOut(): Promise<void>;
  readonly watchSession: SessionWatch;
}

function sessionInfo(session: Session | null | undefined): AccountSessionInfo | null {
  if (!session) return null;
  return {
    accessToken: session.access_token,
    expiresAt: session.expires_at ?? null,
    userId: session.user.id,
    email: session.user.email ?? null,
  };
}

function replyText(value: unknown, otherwise: string): string {
  return typeof value === 'string' && value.trim() !== '' ? value : otherwise;
}

export function createAccountSession(deps: AccountSessionDeps): AccountSession {
  // Codes already handed to the exchange, for the life of the page: the loopback listener and a deep link
  // may both deliver one, and the desktop may deliver a link twice.
  const usedCodes = new Set<string>();

  function service(): AuthService {
    const auth = deps.auth();
    if (auth === null) throw new Error(NOT_CONFIGURED_MESSAGE);
    return auth;
  }

  // The service notifies every change to each subscription; one subscription feeds the watch.
  let watched: AccountSessionInfo | null | undefined;
  const watchers = new Set<() => void>();
  let watching = false;

  function startWatching(): void {
    if (watching) return;
    watching = true;
    const auth = deps.auth();
    const publish = (info: AccountSessionInfo | null) => {
      watched = info;
      for (const watcher of [...watchers]) watcher();
    };
    if (auth === null) {
      publish(null);
      return;
    }
    auth.onAuthStateChange((_event, session) => publish(sessionInfo(session)));
  }

  const watchSession: SessionWatch = {
    current: () => {
      startWatching();
      return watched;
    },
    subscribe: (listener) => {
      watchers.add(listener);
      startWatching();
      return () => watchers.delete(listener);
    },
  };

  async function currentSession(): Promise<Session | null> {
    const auth = deps.auth();
    if (auth === null) return null;
    const { data } = await auth.getSession();
    return data.session;
  }

  async function exchangeAuthCode(code: string): Promise<boolean> {
    if (usedCodes.has(code)) return false;
    usedCodes.add(code);
    const { error } = await service().exchangeCodeForSession(code);
    if (error) throw error;
    return true;
  }

  async function cancelSignIn(): Promise<void> {
    try {
      await deps.agent.cancel();
    } catch {
      // the waiting loop ends by itself when its poll times out; nothing the user could do about it
    }
  }

  async function loopbackSignIn(startStep: (redirectTo: string) => Promise<void>): Promise<void> {
    service();
    const started = await deps.agent.start();
    const redirectTo = started.redirectTo;
    if (typeof redirectTo !== 'string' || redirectTo === '') {
      throw new Error('The agent service did not say where the browser should come back to.');
    }
    await startStep(redirectTo);
    for (let answers = 1; answers <= SIGN_IN_POLLS; answers++) {
      const reply = await deps.agent.result();
      if (reply.status === 'done') {
        const code = reply.code;
        if (typeof code !== 'string' || code === '') throw new Error('The sign-in finished without a code.');
        await exchangeAuthCode(code);
        await deps.focusWindow().catch(() => undefined);
        return;
      }
      if (reply.status === 'error') throw new Error(replyText(reply.error, 'The sign-in failed.'));
      if (reply.status === 'idle') throw new Error(CANCELLED);
      if (answers < SIGN_IN_POLLS) await deps.wait(SIGN_IN_POLL_INTERVAL_MS);
    }
    throw new Error(TIMED_OUT_MESSAGE);
  }

  return {
    configured: () => deps.auth() !== null,

    async accessToken() {
      return (await currentSession())?.access_token ?? null;
    },

    async freshAccessToken() {
      const session = await currentSession();
      if (session === null) return null;
      const expiresAtMs = (session.expires_at ?? 0) * 1000;
      if (expiresAtMs - deps.now() >= FRESH_TOKEN_MARGIN_MS) return session.access_token;
      const { data } = await service().refreshSession();
      return (data.session ?? session).access_token;
    },

    onChange(listener: (user: AccountUser | null) => void) {
      const auth = deps.auth();
      if (auth === null) {
        let live = true;
        queueMicrotask(() => {
          if (live) listener(null);
        });
        return () => {
          live = false;
        };
      }
      // The listener runs inside the service's notification; it must not hold it up, so it is not awaited.
      const { data } = auth.onAuthStateChange((_event, session) => {
        listener(session ? { id: session.user.id, email: session.user.email ?? null } : null);
      });
      return () => data.subscription.unsubscribe();
    },

    exchangeAuthCode,

    async handleAuthCallback(link: string) {
      const address = new URL(link);
      if (!link.includes('auth/callback')) return false;
      const code = address.searchParams.get('code');
      if (code === null) return false;
      return exchangeAuthCode(code);
    },

    loopbackSignIn,

    signInWithProvider(provider) {
      return loopbackSignIn(async (redirectTo) => {
        const { data, error } = await service().signInWithOAuth({
          provider,
          options: { redirectTo, skipBrowserRedirect: true },
        });
        if (error) throw error;
        await deps.openBrowser(data.url);
      });
    },

    signInWithEmail(email, onSent) {
      return loopbackSignIn(async (redirectTo) => {
        const { error } = await service().signInWithOtp({ email, options: { emailRedirectTo: redirectTo } });
        if (error) throw error;
        onSent();
      });
    },

    async verifyEmailCode(email, code) {
      const { error } = await service().verifyOtp({ email, token: code.trim(), type: 'email' });
      if (error) throw error;
      // The code signed the user in; the e-mail sign-in still waiting on the agent ends as cancelled.
      await cancelSignIn();
    },

    cancelSignIn,

    async signOut() {
      const { error } = await service().signOut();
      if (error) throw error;
    },

    watchSession,
  };
}

/** The account service's address for its client: the configured base with "/auth/v1", or null. */
export function accountServiceUrl(): string | null {
  const base = configuredAddress(settings().accountUrl);
  return base === null ? null : `${base}/auth/v1`;
}

/** True when this installation has an account service to sign in to. */
export function accountConfigured(): boolean {
  return (settings().accountKey?.trim() ?? '') !== '' && accountServiceUrl() !== null;
}

/** The account service client as the application runs it: PKCE, kept in the secret store, refreshed. */
export function createAuthClient(
  url: string,
  key: string,
  storage = secretStorage(secretStore),
  fetch?: typeof globalThis.fetch,
): GoTrueClient {
  return new GoTrueClient({
    url,
    ...(fetch === undefined ? {} : { fetch }),
    headers: { apikey: key, Authorization: `Bearer ${key}` },
    storageKey: SESSION_STORAGE_KEY,
    storage,
    flowType: 'pkce',
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
  });
}

let client: GoTrueClient | null | undefined;

function applicationAuth(): GoTrueClient | null {
  if (client === undefined) {
    const url = accountServiceUrl();
    client = accountConfigured() && url !== null ? createAuthClient(url, settings().accountKey!.trim()) : null;
  }
  return client;
}

/** The application's account session; its service client is made on first use. */
export const accountSession: AccountSession = createAccountSession({
  auth: applicationAuth,
  agent: signin,
  openBrowser: openExternal,
  async focusWindow() {
    if (isInsideHost()) await invoke('window_set_focus');
  },
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
});
