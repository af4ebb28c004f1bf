import { invoke, isInsideHost, listen } from '../host/hostBridge';
import { forkAppId } from './forkLink';
import { forkListeners } from './forkListeners';

/** Takes an account sign-in callback link; false when the link is not one. */
export type AuthCallbackHandler = (link: string) => boolean | Promise<boolean>;

let started = false;
let handleAuthCallback: AuthCallbackHandler = () => false;

async function dispatch(link: string): Promise<void> {
  try {
    if (await handleAuthCallback(link)) return;
    const appId = forkAppId(link);
    if (appId !== null) forkListeners.tell(appId);
  } catch (error) {
    console.error('A tessary:// link could not be handled:', error);
  }
}

// Links are handled one at a time, in the order they arrived, even when a sign-in callback takes a while.
let queue: Promise<void> = Promise.resolve();

function dispatchAll(links: unknown): Promise<void> {
  if (!Array.isArray(links)) return queue;
  queue = queue.then(async () => {
    for (const link of links) if (typeof link === 'string') await dispatch(link);
  });
  return queue;
}

/**
 * Hands `tessary://` links to the account sign-in or, for fork links, to `forkListeners`: the links the
 * application was started with (asked once) and those opened while it runs. Inside the host only.
 */
export const deepLinkDispatcher = {
  /** The account session takes its sign-in callbacks through this once it exists. */
  setAuthCallbackHandler(handler: AuthCallbackHandler): void {
    handleAuthCallback = handler;
  },

  /** Starts dispatching; a second start does nothing. */
  start(): void {
    if (started || !isInsideHost()) return;
    started = true;
    listen('deep-link', (links) => void dispatchAll(links)).catch((error: unknown) =>
      console.error('Could not follow tessary:// links:', error),
    );
    invoke('deep_link_current').then(
      (links) => dispatchAll(links),
      (error: unknown) => console.error('Could not read the links Tessary was started with:', error),
    );
  },
};
