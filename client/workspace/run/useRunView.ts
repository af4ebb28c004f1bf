import { useSyncExternalStore } from 'react';
import type { RunController, RunView } from './runController';

export { BURST_EVENTS, BURST_GAP_MS } from './runController';

/** The view as the panel shows it. */
export interface ShownRun {
  readonly view: RunView;
  /** The view brought a burst of events: its rows appear at once instead of rising in one by one. */
  readonly burst: boolean;
}

/**
 * The controller's published view. It is published at most once a frame and is a new object exactly when
 * something changed, so React compares it by identity and renders once per published view.
 */
export function useRunView(controller: RunController): ShownRun {
  const view = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  return { view, burst: view.burst };
}
