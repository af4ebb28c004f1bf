import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useAccountUser } from '../../core/hosted/accountUser';
import { hostedKeys } from '../../core/hosted/hostedKeys';
import { profileQuery } from '../../core/hosted/hostedQueries';
import { openHostedPage } from '../../core/hosted/hostedRequest';
import { profileApi, type Profile } from '../../core/hosted/profileApi';
import styles from './sections.module.css';

export const DISPLAY_NAME_LIMIT = 60;

export const NO_HANDLE_HINT =
  'Optional: with a handle, your public apps are listed on a page of yours and show who made them. ' +
  '3 to 30 letters, digits, _ or -.';

/**
 * The public handle and shown name of the signed-in account, which name the page that lists the user's
 * public apps. Shown once the profile has been read; until then, and signed out, nothing.
 */
export function ProfileHandleForm() {
  const user = useAccountUser();
  const profile = useQuery(profileQuery(Boolean(user)));
  if (!user || profile.data === undefined) return null;
  // Keyed by what is stored, so that the fields start afresh from every saved profile.
  return <HandleFields key={`${profile.data.handle}\n${profile.data.displayName}`} stored={profile.data} />;
}

function HandleFields({ stored }: { stored: Profile }) {
  const queryClient = useQueryClient();
  const [handle, setHandle] = useState<string | null>(null);
  const [displayName, setDisplayName] = useState<string | null>(null);
  const changed =
    (handle !== null && handle !== stored.handle) || (displayName !== null && displayName !== stored.displayName);

  const save = useMutation({
    mutationFn: () =>
      profileApi.setProfile({ handle: handle ?? stored.handle, displayName: displayName ?? stored.displayName }),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: hostedKeys.profile() }),
  });

  const hasHandle = stored.handle !== '';
  return (
    <form
      className={styles.column}
      aria-label="Public profile"
      onSubmit={(event) => {
        event.preventDefault();
        if (changed && !save.isPending) save.mutate();
      }}
    >
      <label className={styles.row}>
        Handle
        <span className={styles.row}>
          <span aria-hidden>@</span>
          <input
            className={styles.input}
            aria-label="Handle"
            placeholder="yourname"
            value={handle ?? stored.handle}
            onChange={(event) => setHandle(event.target.value)}
          />
        </span>
      </label>
      <label className={styles.row}>
        Name shown
        <input
          className={styles.input}
          maxLength={DISPLAY_NAME_LIMIT}
          value={displayName ?? stored.displayName}
          onChange={(event) => setDisplayName(event.target.value)}
        />
      </label>
      <div className={styles.row}>
        <button type="submit" className={styles.button} disabled={!changed || save.isPending}>
          {hasHandle ? 'Save' : 'Choose'}
        </button>
      </div>
      {hasHandle ? (
        <p className={styles.dim}>
          Your public apps are listed on your page{' '}
          <a
            href={`/@${stored.handle}`}
            onClick={(event) => {
              event.preventDefault();
              void openHostedPage(`/@${stored.handle}`).catch(() => undefined);
            }}
          >
            /@{stored.handle}
          </a>
          , and each of them shows that you made it.
        </p>
      ) : (
        <p className={styles.dim}>{NO_HANDLE_HINT}</p>
      )}
      {save.isError && (
        <p className={styles.error} role="alert">
          {save.error.message}
        </p>
      )}
    </form>
  );
}
