import type { SidecarReady } from '../host/hostBridge';
import { agentConnection } from './agentConnection';
import { successNotice } from './successNotice';

/**
 * Options of an agent request: the method (GET when absent), a body (JSON text for every operation that
 * sends one), extra headers, and anything else the web view's `fetch` accepts (a signal, for example).
 */
export type AgentRequestOptions = RequestInit;

/** A reply of the agent service that was not 2xx, carrying the text meant for the user. */
export class AgentRequestError extends Error {
  readonly status: number;

  constructor(message: string, status: number) {
    super(message);
    this.name = 'AgentRequestError';
    this.status = status;
  }
}

/** The headers every agent request carries, GET requests and requests without a body included. */
export function agentHeaders(record: SidecarReady): Record<string, string> {
  return {
    authorization: `Bearer ${record.token}`,
    'content-type': 'application/json',
  };
}

/** The address of a path (starting with "/", possibly with a query) on the agent service. */
export function agentUrl(record: SidecarReady, path: string): string {
  if (!path.startsWith('/')) throw new Error(`An agent path starts with "/": ${path}`);
  return `http://127.0.0.1:${record.port}${path}`;
}

/**
 * The error of a reply that is not 2xx: the `error` text of its JSON body; the status text when the body
 * is not JSON; the status code in decimal when the body has no `error` (or it is null), or when there is
 * no status text to show.
 */
export async function agentFailure(response: Response): Promise<AgentRequestError> {
  let payload: unknown;
  try {
    payload = await response.json();
  } catch {
    payload = { error: response.statusText };
  }
  const error: unknown =
    typeof payload === 'object' && payload !== null && 'error' in payload ? payload.error : undefined;
  let message: string;
  if (error === undefined || error === null || error === '') message = String(response.status);
  else if (typeof error === 'string') message = error;
  else message = JSON.stringify(error);
  return new AgentRequestError(message, response.status);
}

/**
 * Sends a request to the agent service once its address is known, with `agentHeaders` followed by the
 * caller's headers (a caller's header replaces the one of the same name). Fails with `agentFailure` for
 * any reply that is not 2xx; a network failure is passed through unchanged.
 */
export async function agentFetch(path: string, options: AgentRequestOptions = {}): Promise<Response> {
  const record = await agentConnection.wait();
  const headers = new Headers(agentHeaders(record));
  new Headers(options.headers).forEach((value, name) => headers.set(name, value));
  const response = await fetch(agentUrl(record, path), { ...options, headers });
  if (!response.ok) throw await agentFailure(response);
  return response;
}

/**
 * A JSON operation of the agent service. Yields the parsed reply, or undefined for 204 (operations that
 * answer 204 are typed `void`). A successful request with a method other than GET is told to
 * `successNotice`. A success body that is not JSON fails with the parse error.
 */
export async function agentRequest<T = unknown>(path: string, options: AgentRequestOptions = {}): Promise<T> {
  const method = (options.method ?? 'GET').toUpperCase();
  const response = await agentFetch(path, { ...options, method });
  if (method !== 'GET') successNotice.notify(method, path, options.body);
  if (response.status === 204) return undefined as T;
  // The reply's shape is the operation's contract; callers name it through T.
  return (await response.json()) as T;
}

/** A GET whose reply is raw bytes (project files, images). Never told to `successNotice`. */
export async function agentBlob(path: string): Promise<Blob> {
  const response = await agentFetch(path, { method: 'GET' });
  return response.blob();
}
