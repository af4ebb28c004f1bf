import type { HostBridge } from '../host/hostBridge';

export interface Invocation {
  readonly command: string;
  readonly args: Record<string, unknown> | undefined;
  resolve(value: unknown): void;
  reject(error: Error): void;
}

export interface FakeHost {
  /** Every bridge call in the order it was made, as "invoke <command>" or "listen <event>". */
  readonly calls: string[];
  /** Commands not answered yet, oldest first. */
  readonly pending: Invocation[];
  /** Answers every pending invocation of the command with the value. */
  answer(command: string, value: unknown): void;
  /** Rejects every pending invocation of the command with the host's error text. */
  refuse(command: string, message: string): void;
  /** Sends a host event to the page's subscribers. */
  emit(event: string, payload: unknown): void;
}

/** Puts a scripted stand-in of the desktop host's page API on `window.__TESSARY__`. */
export function installFakeHost(settings: Record<string, unknown> = {}): FakeHost {
  const calls: string[] = [];
  const pending: Invocation[] = [];
  const handlers = new Map<string, Set<(payload: unknown) => void>>();

  const settle = (command: string, finish: (invocation: Invocation) => void) => {
    const matching = pending.filter((invocation) => invocation.command === command);
    if (matching.length === 0) throw new Error(`nothing is waiting for ${command}`);
    for (const invocation of matching) {
      pending.splice(pending.indexOf(invocation), 1);
      finish(invocation);
    }
  };

  const bridge: HostBridge = {
    invoke(command, args) {
      calls.push(`invoke ${command}`);
      return new Promise((resolve, reject) => pending.push({ command, args, resolve, reject }));
    },
    listen(event, handler) {
      calls.push(`listen ${event}`);
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return Promise.resolve(async () => {
        set.delete(handler);
      });
    },
    // The host hands settings over as given; tests put odd values here on purpose.
    settings: settings as Record<string, string>,
  };
  window.__TESSARY__ = bridge;

  return {
    calls,
    pending,
    answer: (command, value) => settle(command, (invocation) => invocation.resolve(value)),
    refuse: (command, message) => settle(command, (invocation) => invocation.reject(new Error(message))),
    emit(event, payload) {
      for (const handler of handlers.get(event) ?? []) handler(payload);
    },
  };
}
