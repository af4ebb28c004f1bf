import type { SupportedStorage } from '@supabase/auth-js';
import type { SecretStore } from '../host/secretStore';

/** The name the account session is kept under; the sign-in's code verifier sits beside it. */
export const SESSION_STORAGE_KEY = 'supabase.session';

/**
 * The account service client's storage, kept in the secret store instead of the page's local storage, so
 * that the session and the code verifier of a sign-in under way survive a restart and stay out of the page.
 */
export function secretStorage(store: SecretStore): SupportedStorage {
  return {
    getItem: (key) => store.get(key),
    setItem: (key, value) => store.set(key, value),
    removeItem: (key) => store.delete(key),
  };
}
