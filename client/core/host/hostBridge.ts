// The desktop host injects `window.__TESSARY__` into the page before any of our scripts run. Everything
// the client asks of the host goes through the typed wrappers below; no other module touches the global.

/** Where the agent service listens on 127.0.0.1 and the bearer token it wants. */
export interface SidecarReady {
  readonly port: number;
  readonly token: string;
}

export interface AppInfo {
  readonly name: string;
  readonly version: string;
  readonly identifier: string;
}

/** What the desktop shell's file dialog is asked for. */
export type DialogOptions = {
  readonly title?: string;
  readonly multiple?: boolean;
  readonly directory?: boolean;
  readonly filters?: readonly { readonly name: string; readonly extensions: readonly string[] }[];
  readonly defaultPath?: string;
};

/** Host commands with their named arguments and answers. */
export interface HostCommands {
  sidecar_info: { args: undefined; result: SidecarReady | null };
  app_info: { args: undefined; result: AppInfo };
  deep_link_current: { args: undefined; result: string[] | null };
  opener_open: { args: { url: string }; result: null };
  /** Null when cancelled; one absolute path, or several when `multiple`. */
  dialog_open: { args: DialogOptions; result: null | string | string[] };
}

/** Host events with their payloads. */
export interface HostEvents {
  'sidecar-ready': SidecarReady;
  'deep-link': string[];
}

/** Deployment settings handed to the page at launch; keys the client does not know are ignored. */
export interface HostSettings {
  readonly hostedUrl?: string;
  readonly accountUrl?: string;
  readonly accountKey?: string;
  readonly analyticsUrl?: string;
  readonly analyticsKey?: string;
  /** Namespace put before a project id when it is hashed into the key analytics may see. */
  readonly projectKeyPrefix?: string;
  readonly updateUrl?: string;
  readonly siteUrl?: string;
  /** The engines' download pages (Unity Hub, the Unity CLI, Unreal Engine). */
  readonly unityHubUrl?: string;
  readonly unityCliUrl?: string;
  readonly unrealUrl?: string;
}

const SETTING_KEYS = [
  'hostedUrl',
  'accountUrl',
  'accountKey',
  'analyticsUrl',
  'analyticsKey',
  'projectKeyPrefix',
  'updateUrl',
  'siteUrl',
  'unityHubUrl',
  'unityCliUrl',
  'unrealUrl',
] as const satisfies readonly (keyof HostSettings)[];

/** The object the host injects, exactly as it arrives. */
export interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>>;
  readonly settings: Readonly<Record<string, string>>;
}

declare global {
  interface Window {
    __TESSARY__?: HostBridge;
  }
}

export const NOT_INSIDE_HOST_MESSAGE = 'The client is not running inside the desktop host.';

function bridge(): HostBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__TESSARY__;
}

function requireBridge(): HostBridge {
  const found = bridge();
  if (found === undefined) throw new Error(NOT_INSIDE_HOST_MESSAGE);
  return found;
}

/** True when the page runs in the desktop host's web view (its command bridge is present). */
export function isInsideHost(): boolean {
  return bridge() !== undefined;
}

type CommandArgs<C extends keyof HostCommands> = HostCommands[C]['args'] extends undefined
  ? []
  : [args: HostCommands[C]['args']];

/**
 * Runs a host command. Rejects with the host's own error text, or at once when the page is not inside
 * the host.
 */
export async function invoke<C extends keyof HostCommands>(
  command: C,
  ...args: CommandArgs<C>
): Promise<HostCommands[C]['result']> {
  const host = requireBridge();
  // The host answers with the command's documented result; this is the one place that trusts it.
  return (await host.invoke(command, args[0])) as HostCommands[C]['result'];
}

/** Subscribes to a host event; resolves to the function that ends the subscription. */
export async function listen<E extends keyof HostEvents>(
  event: E,
  handler: (payload: HostEvents[E]) => void,
): Promise<() => Promise<void>> {
  const host = requireBridge();
  return host.listen(event, (payload) => handler(payload as HostEvents[E]));
}

/** The deployment settings the client knows, each present only when the host gave it as text. */
export function settings(): HostSettings {
  const given = bridge()?.settings ?? {};
  const known: Record<string, string> = {};
  for (const key of SETTING_KEYS) {
    const value: unknown = given[key];
    if (typeof value === 'string') known[key] = value;
  }
  return known;
}
