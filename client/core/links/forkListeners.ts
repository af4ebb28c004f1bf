export type ForkListener = (appId: string) => void;

const listeners = new Set<ForkListener>();
// Fork requests that came before anyone listened: a link the app was started with is read while the
// screens are still being built, so it is held until the fork notice registers itself.
let held: string[] = [];

/** The listeners told of each fork link's app id; the fork notice adds itself while it is mounted. */
export const forkListeners = {
  /** Adds a listener and returns the function that removes it. Held requests go to the first one. */
  add(listener: ForkListener): () => void {
    listeners.add(listener);
    const waiting = held;
    held = [];
    for (const appId of waiting) tell(listener, appId);
    return () => {
      listeners.delete(listener);
    };
  },

  /**
   * Tells every listener the app id, or holds it while there is none. The last id is also mirrored on the
   * document element as `data-fork-link`, for whatever drives the window from outside.
   */
  tell(appId: string): void {
    document.documentElement.dataset.forkLink = appId;
    if (listeners.size === 0) {
      held.push(appId);
      return;
    }
    for (const listener of [...listeners]) tell(listener, appId);
  },
};

function tell(listener: ForkListener, appId: string): void {
  try {
    listener(appId);
  } catch (error) {
    console.error('A fork listener failed:', error);
  }
}
