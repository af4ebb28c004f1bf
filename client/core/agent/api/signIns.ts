import type { AccountSignIn, AuthStatus } from './generalTypes';
import { get, post } from './operation';

/** A model provider's account, signed in through the agent service. */
export const auth = {
  status: (provider: string) => get<AuthStatus>(`/auth/${provider}`),
  login: (provider: string, method = 'browser') => post<AuthStatus>(`/auth/${provider}/login`, { method }),
  code: (provider: string, code: string) => post<unknown>(`/auth/${provider}/code`, { code }),
  cancel: (provider: string) => post<unknown>(`/auth/${provider}/cancel`),
  logout: (provider: string) => post<unknown>(`/auth/${provider}/logout`),
};

/** The hosted account's sign-in, whose redirect the agent service catches on the loopback interface. */
export const signin = {
  start: () => post<AccountSignIn>('/account/signin/start'),
  result: () => get<AccountSignIn>('/account/signin/result'),
  cancel: () => post<unknown>('/account/signin/cancel'),
};

/** Installing and signing in an external engine. */
export const engine = {
  login: (name: string) => post<unknown>(`/engines/${name}/login`),
  code: (name: string, code: string) => post<unknown>(`/engines/${name}/login/code`, { code }),
  cancel: (name: string) => post<unknown>(`/engines/${name}/cancel`),
  logout: (name: string) => post<unknown>(`/engines/${name}/logout`),
  install: (name: string) => post<unknown>(`/engines/${name}/install`),
};
