import type { AccountSessionSource } from '../settings/session';

/**
 * Calls `listener` when a different user (or nobody) is signed in than before: not on the first read of a
 * signed-out session, and not on the hourly token refreshes that keep the same user signed in.
 */
export function onUserSwitch(source: Pick<AccountSessionSource, 'onChange'>, listener: () => void): () => void {
  let last: string | null = null;
  return source.onChange((user) => {
    const id = user?.id ?? null;
    if (id === last) return;
    last = id;
    listener();
  });
}
