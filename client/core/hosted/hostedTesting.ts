// Test doubles for the hosted client: a scripted account session and a hosted service played by a stubbed
// fetch behind the address a fake desktop host hands over.
import { installFakeHost } from '../testing/fakeHost';
import { stubFetch, type SentRequest } from '../testing/stubFetch';
import { setAccountSession, type AccountUser } from '../settings/session';

export const HOSTED_BASE = 'http://hosted.test';

/** An account session whose state the test sets; `notify` plays the account service's change events. */
export function fakeAccount(token: string | null = 'tok-1') {
  const listeners = new Set<(user: AccountUser | null) => void>();
  const state = { token };
  setAccountSession({
    accessToken: async () => state.token,
    freshAccessToken: async () => state.token,
    onChange(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  });
  return {
    state,
    listeners,
    notify(user: AccountUser | null) {
      state.token = user === null ? null : (state.token ?? 'tok-1');
      for (const listener of [...listeners]) listener(user);
    },
  };
}

/** "METHOD /path?query" of a request, the way the tables below name them. */
export const requestLine = (request: SentRequest) => {
  const url = new URL(request.url);
  return `${request.method} ${url.pathname}${url.search}`;
};

/** Points the client at the hosted service and answers its requests with `reply`. */
export function fakeHostedService(reply: (request: SentRequest) => Response | Promise<Response> = () => Response.json({})) {
  const host = installFakeHost({ hostedUrl: `${HOSTED_BASE}/` });
  return { ...stubFetch(reply), host };
}
