import type { SecretStore } from '../host/secretStore';
import type { SessionTokens } from './session';

/** A secret store in memory, for tests; `values` shows what is kept. */
export function memorySecrets(initial: Record<string, string> = {}): SecretStore & { values: Map<string, string> } {
  const values = new Map(Object.entries(initial));
  return {
    values,
    get: async (name) => values.get(name) ?? null,
    set: async (name, value) => {
      values.set(name, value);
    },
    delete: async (name) => {
      values.delete(name);
    },
  };
}

export function signedInAs(token: string): SessionTokens {
  return { accessToken: async () => token, freshAccessToken: async () => `fresh-${token}` };
}
