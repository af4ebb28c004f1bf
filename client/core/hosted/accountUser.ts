import { useEffect, useState } from 'react';
import { accountTokens, type AccountUser } from '../settings/session';

/**
 * The signed-in hosted account as a screen sees it: undefined until the session has been read once, then
 * the user or null. Hosted reads that need an account are enabled only while this is a user.
 */
export function useAccountUser(): AccountUser | null | undefined {
  const [user, setUser] = useState<AccountUser | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    const stop = accountTokens.onChange((next) => {
      if (live) setUser(next);
    });
    // A session source may not say anything until it changes: the token tells whether one exists now.
    void accountTokens.accessToken().then(
      (token) => {
        if (live && token === null) setUser((known) => (known === undefined ? null : known));
      },
      () => undefined,
    );
    return () => {
      live = false;
      stop();
    };
  }, []);
  return user;
}
