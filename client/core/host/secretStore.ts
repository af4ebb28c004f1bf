// Named secret texts that must survive a restart (sessions, provider keys, tokens). Inside the desktop host
// they live in the host's vault, one keychain item for the whole application; in an ordinary browser during
// development they fall back to local storage, which is not a safe place and exists only for that case.
import { invoke, isInsideHost } from './hostBridge';

declare module './hostBridge' {
  interface HostCommands {
    secret_get: { args: { name: string }; result: string | null };
    secret_set: { args: { name: string; value: string }; result: null };
    secret_delete: { args: { name: string }; result: null };
  }
}

/** Prefix of the local-storage keys used when the client runs outside the host. */
export const DEV_SECRET_PREFIX = 'dev-secret:';

const devKey = (name: string) => `${DEV_SECRET_PREFIX}${name}`;

// Storage can be missing or throw (privacy modes, quota, a disabled origin): every failure means "no value".
function devRead(name: string): string | null {
  try {
    return window.localStorage.getItem(devKey(name));
  } catch {
    return null;
  }
}

function devWrite(name: string, value: string): void {
  try {
    window.localStorage.setItem(devKey(name), value);
  } catch {
    // nothing is kept; a later read answers null
  }
}

function devRemove(name: string): void {
  try {
    window.localStorage.removeItem(devKey(name));
  } catch {
    // nothing to remove from a storage that cannot be reached
  }
}

export interface SecretStore {
  /** The secret's text, or null when none is stored under the name. */
  get(name: string): Promise<string | null>;
  /** Stores the text under the name; rejects with the host's message when it could not be saved. */
  set(name: string, value: string): Promise<void>;
  /** Forgets the name; rejects with the host's message when the change could not be saved. */
  delete(name: string): Promise<void>;
}

export const secretStore: SecretStore = {
  async get(name) {
    if (!isInsideHost()) return devRead(name);
    return (await invoke('secret_get', { name })) ?? null;
  },

  async set(name, value) {
    if (!isInsideHost()) {
      devWrite(name, value);
      return;
    }
    await invoke('secret_set', { name, value });
  },

  async delete(name) {
    if (!isInsideHost()) {
      devRemove(name);
      return;
    }
    await invoke('secret_delete', { name });
  },
};
