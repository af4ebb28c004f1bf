import { useSyncExternalStore } from 'react';
import type { AccountSessionInfo, SessionWatch } from './accountSession';

/**
 * The session for a screen: undefined until the stored session has been read once, then the session or
 * null. The subscription ends with the screen.
 */
export function useAccountSession(watch: SessionWatch): AccountSessionInfo | null | undefined {
  return useSyncExternalStore(watch.subscribe, watch.current);
}
