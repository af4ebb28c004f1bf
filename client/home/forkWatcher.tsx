import { useQueryClient } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { useEffect, useRef, useState } from 'react';
import { agentApi } from '../core/agent/api/agentApi';
import { agentKeys } from '../core/agent/api/keys';
import { Presence } from '../core/motion/presence';
import { forkListeners } from '../core/links/forkListeners';
import { accountTokens } from '../core/settings/session';
import styles from './forkWatcher.module.css';

type ForkState =
  | { readonly phase: 'making'; readonly appId: string }
  | { readonly phase: 'failed'; readonly appId: string; readonly message: string };

export interface ForkWatcherProps {
  /** The hosted account's access token, or undefined when nobody is signed in. */
  accessToken?: () => Promise<string | undefined>;
}

const currentToken = async () => (await accountTokens.accessToken()) ?? undefined;

/**
 * Turns each fork request (a fork link, or continuing from a community app) into a new project and opens
 * it. While the project is made, and after a failure until the next request, a notice shows at the
 * bottom right. A newer request replaces an older one that is still under way.
 */
export function ForkWatcher({ accessToken = currentToken }: ForkWatcherProps) {
  const [state, setState] = useState<ForkState | null>(null);
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const latest = useRef(0);
  const tokenSource = useRef(accessToken);
  tokenSource.current = accessToken;

  useEffect(() => {
    const fork = async (appId: string) => {
      const request = ++latest.current;
      setState({ phase: 'making', appId });
      try {
        const token = await tokenSource.current().catch(() => undefined);
        const created = await agentApi.fork(appId, token);
        if (request !== latest.current) return;
        setState(null);
        void queryClient.invalidateQueries({ queryKey: agentKeys.projects() });
        await navigate({ to: '/projects/$id', params: { id: created.id } });
      } catch (error) {
        if (request !== latest.current) return;
        setState({ phase: 'failed', appId, message: error instanceof Error ? error.message : String(error) });
      }
    };
    return forkListeners.add((appId) => void fork(appId));
  }, [queryClient, navigate]);

  return (
    <Presence enter="rise" exit="fade">
      {state !== null && (
        <aside className={styles.notice} aria-label="Fork" aria-live="polite">
          {state.phase === 'making' ? (
            <p className={styles.text}>Making a project from app {state.appId}…</p>
          ) : (
            <p className={styles.failed}>
              Could not fork {state.appId}: {state.message}
            </p>
          )}
        </aside>
      )}
    </Presence>
  );
}
