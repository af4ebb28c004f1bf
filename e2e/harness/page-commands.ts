/** Page-side helpers for running host commands from a test (passed to AppSession.run). */

export interface Attempt {
  value?: unknown;
  /** The error text the command was rejected with. */
  refused?: string;
}

/**
 * Runs the command in the page and reports its answer or its error text. (Not as `{error}`: webdriverio takes a
 * script result with an `error` member for a failure of the driver.)
 */
export async function attempt(command: string, args?: Record<string, unknown>): Promise<Attempt> {
  try {
    return { value: await window.__TESSARY__.invoke(command, args) };
  } catch (error) {
    return { refused: error instanceof Error ? error.message : `not an Error: ${String(error)}` };
  }
}

/** Calls the agent service with the token the host holds. */
export async function agentCall(method: string, path: string, body?: unknown): Promise<unknown> {
  const info = (await window.__TESSARY__.invoke('sidecar_info')) as { port: number; token: string };
  const reply = await fetch(`http://127.0.0.1:${info.port}${path}`, {
    method,
    headers: { authorization: `Bearer ${info.token}`, 'content-type': 'application/json' },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
  if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${await reply.text()}`);
  return reply.json();
}

/** What the host's vault holds under a name. */
export async function readSecret(name: string): Promise<string | null> {
  return (await window.__TESSARY__.invoke('secret_get', { name })) as string | null;
}

/** Chooses an option of a select as a person would, so that React sees the change. */
export function choose(selector: string, value: string): void {
  const select = document.querySelector<HTMLSelectElement>(selector);
  if (select === null) throw new Error(`no ${selector}`);
  const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')?.set;
  setter?.call(select, value);
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

/** The text of the first element that matches, or null when there is none. */
export function textOf(selector: string): string | null {
  return document.querySelector(selector)?.textContent ?? null;
}
