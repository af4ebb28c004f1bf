import { openExternal } from '../host/openExternal';
import { accountTokens } from '../settings/session';
import { hostedAddress } from './hostedAddress';

// The two ways to the hosted service. Requests and replies are JSON; a reply outside 2xx carries the text
// the user sees in its `error`, or else the status code stands in for it.

/** Said when an operation needs the hosted account and nobody is signed in. */
export const SIGN_IN_FIRST_MESSAGE = 'Sign in to your Tessary account in Settings first.';

/** Said when this installation was given no address of the hosted service. */
export const NO_HOSTED_SERVICE_MESSAGE = 'This installation has no address of the Tessary service.';

export interface HostedRequestOptions {
  readonly method?: 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
  /** Sent as JSON text. */
  readonly body?: unknown;
  readonly signal?: AbortSignal;
  /** Added after the standard headers, so they can replace one of them. */
  readonly headers?: Readonly<Record<string, string>>;
}

/** The machine's IANA time-zone name, or nothing when the runtime cannot tell. */
function timeZone(): string | null {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || null;
  } catch {
    return null;
  }
}

function baseAddress(): string {
  const base = hostedAddress();
  if (base === null) throw new Error(NO_HOSTED_SERVICE_MESSAGE);
  return base;
}

/** A body that is not JSON reads as an empty object: the status alone then says what happened. */
async function readBody(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return {};
  }
}

/** The reply's body, or an error with the service's own words (the status code when it gave none). */
export async function hostedReply<T>(response: Response, emptyOn204: boolean): Promise<T> {
  if (emptyOn204 && response.status === 204) return {} as T;
  const body = await readBody(response);
  if (!response.ok) {
    const said = typeof body === 'object' && body !== null ? (body as { error?: unknown }).error : undefined;
    throw new Error(typeof said === 'string' && said !== '' ? said : String(response.status));
  }
  return body as T;
}

/**
 * A request on behalf of the signed-in account. The token is the current one, not a refreshed one: these
 * calls are short, and the account session refreshes before expiry on its own. Signed out, it fails
 * before anything leaves the machine.
 */
export async function hostedRequest<T>(path: string, options: HostedRequestOptions = {}): Promise<T> {
  const token = await accountTokens.accessToken();
  if (token === null) throw new Error(SIGN_IN_FIRST_MESSAGE);
  const base = baseAddress();
  const headers: Record<string, string> = { authorization: `Bearer ${token}`, 'content-type': 'application/json' };
  const zone = timeZone();
  if (zone !== null) headers['x-timezone'] = zone;
  const response = await fetch(`${base}${path}`, {
    method: options.method ?? 'GET',
    headers: { ...headers, ...options.headers },
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
    signal: options.signal,
  });
  return hostedReply<T>(response, true);
}

/** A public read: anyone may ask, and a signed-in user's token goes along so the reply can be personal. */
export async function hostedPublicRequest<T>(path: string): Promise<T> {
  const base = baseAddress();
  const token = await accountTokens.accessToken();
  const response = await fetch(`${base}${path}`, token === null ? {} : { headers: { authorization: `Bearer ${token}` } });
  return hostedReply<T>(response, false);
}

/** Opens a page of the hosted service's site in the user's browser. */
export async function openHostedPage(path: string): Promise<void> {
  await openExternal(`${baseAddress()}${path}`);
}
