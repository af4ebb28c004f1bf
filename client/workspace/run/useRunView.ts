import { startTransition, useEffect, useRef, useState } from 'react';
import type { RunController, RunView } from './runController';

/** More events than this in one update make it a burst. */
export const BURST_EVENTS = 16;
/** After a burst, the next update waits this long: a run streaming that fast is not read row by row. */
export const BURST_GAP_MS = 100;

/** The view as the panel shows it. */
export interface ShownRun {
  readonly view: RunView;
  /** The update brought a burst of events: its rows appear at once instead of rising in one by one. */
  readonly burst: boolean;
}

const nextFrame = (work: () => void): (() => void) => {
  if (typeof requestAnimationFrame === 'function') {
    const frame = requestAnimationFrame(work);
    return () => cancelAnimationFrame(frame);
  }
  const timer = setTimeout(work, 16);
  return () => clearTimeout(timer);
};

const after = (ms: number, work: () => void): (() => void) => {
  let cancelFrame: (() => void) | null = null;
  const timer = setTimeout(() => {
    cancelFrame = nextFrame(work);
  }, ms);
  return () => {
    clearTimeout(timer);
    cancelFrame?.();
  };
};

/**
 * The controller's view, taken at most once a frame and never before the view taken last is on screen: a
 * run streaming thousands of events a second renders once per frame at most, not once per event, and a
 * slow machine renders less often instead of falling behind. The render is a transition, so React works
 * on it in slices between frames and input goes first. An update that brings a burst of events is followed
 * by a pause, and its rows do not rise in one by one: the page stays responsive and the machine's time goes
 * to what can be read.
 */
export function useRunView(controller: RunController): ShownRun {
  const [shown, setShown] = useState<ShownRun>(() => ({ view: controller.getView(), burst: false }));
  const committed = useRef<() => void>(() => {});
  useEffect(() => {
    let cancel: (() => void) | null = null;
    let changed = false;
    // The view handed to React and not yet committed, if any.
    let waiting: RunView | null = null;
    let handed: ShownRun = { view: controller.getView(), burst: false };
    let handedCount = handed.view.events.length;
    const hand = () => {
      cancel = null;
      if (!changed) return;
      changed = false;
      const next = controller.getView();
      if (next === handed.view) return;
      // Events are appended in place; another list is another run.
      const added = next.events === handed.view.events ? next.events.length - handedCount : 0;
      handed = { view: next, burst: added > BURST_EVENTS };
      handedCount = next.events.length;
      waiting = next;
      startTransition(() => setShown(handed));
    };
    const onChange = () => {
      changed = true;
      if (cancel === null && waiting === null) cancel = nextFrame(hand);
    };
    committed.current = () => {
      waiting = null;
      if (changed && cancel === null) cancel = handed.burst ? after(BURST_GAP_MS, hand) : nextFrame(hand);
    };
    const unsubscribe = controller.subscribe(onChange);
    setShown(handed);
    return () => {
      unsubscribe();
      cancel?.();
      committed.current = () => {};
    };
  }, [controller]);
  // After every commit: the view handed over is on screen, the next one may follow.
  useEffect(() => committed.current());
  return shown;
}
