import { agentRequest } from '../agentRequest';

// The building blocks every operation of `agentApi` is made of: a method, a path with its query, an
// optional JSON body, and the reply as the transport yields it.

type QueryValue = string | number | undefined;

/**
 * A query string from the given pairs, in order, leaving out absent values: "" when nothing is left,
 * else "?" and the pairs joined by "&". Text is URI-component encoded, numbers are written in decimal.
 */
export function query(pairs: Record<string, QueryValue>): string {
  const parts: string[] = [];
  for (const [name, value] of Object.entries(pairs)) {
    if (value === undefined) continue;
    parts.push(`${name}=${typeof value === 'number' ? String(value) : encodeURIComponent(value)}`);
  }
  return parts.length === 0 ? '' : `?${parts.join('&')}`;
}

/** One pair in the form encoding of web addresses (spaces become "+"), as two operations want it. */
export function formPair(name: string, value: string): string {
  return new URLSearchParams({ [name]: value }).toString();
}

/** A GET of a JSON reply. */
export function get<T>(path: string): Promise<T> {
  return agentRequest<T>(path);
}

type Method = 'POST' | 'PUT' | 'PATCH' | 'DELETE';

/**
 * A write. Without a body nothing is sent (the transport still declares JSON); with one, it goes out as
 * JSON text, where members whose value is undefined are left out.
 */
export function send<T>(method: Method, path: string, body?: object): Promise<T> {
  return agentRequest<T>(path, body === undefined ? { method } : { method, body: JSON.stringify(body) });
}

export const post = <T>(path: string, body?: object) => send<T>('POST', path, body);
export const put = <T>(path: string, body?: object) => send<T>('PUT', path, body);
export const patch = <T>(path: string, body?: object) => send<T>('PATCH', path, body);
export const remove = <T>(path: string, body?: object) => send<T>('DELETE', path, body);

/** Yields one member of the parsed reply instead of the whole object. */
export async function member<T, K extends keyof T>(reply: Promise<T>, key: K): Promise<T[K]> {
  return (await reply)[key];
}
