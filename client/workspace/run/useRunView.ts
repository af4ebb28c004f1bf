import { startTransition, useEffect, useRef, useState } from 'react';
import type { RunController, RunView } from './runController';

const nextFrame = (work: () => void): (() => void) => {
  if (typeof requestAnimationFrame === 'function') {
    const frame = requestAnimationFrame(work);
    return () => cancelAnimationFrame(frame);
  }
  const timer = setTimeout(work, 16);
  return () => clearTimeout(timer);
};

/**
 * The controller's view, taken at most once a frame and never before the view taken last is on screen: a
 * run streaming thousands of events a second renders once per frame at most, not once per event, and a
 * slow machine renders less often instead of falling behind. The render is a transition, so React works
 * on it in slices between frames and input goes first.
 */
export function useRunView(controller: RunController): RunView {
  const [view, setView] = useState(() => controller.getView());
  const committed = useRef<() => void>(() => {});
  useEffect(() => {
    let cancel: (() => void) | null = null;
    let changed = false;
    // The view handed to React and not yet committed, if any.
    let waiting: RunView | null = null;
    let handed = controller.getView();
    const hand = () => {
      cancel = null;
      if (!changed) return;
      changed = false;
      const next = controller.getView();
      if (next === handed) return;
      handed = next;
      waiting = next;
      startTransition(() => setView(next));
    };
    const onChange = () => {
      changed = true;
      if (cancel === null && waiting === null) cancel = nextFrame(hand);
    };
    committed.current = () => {
      waiting = null;
      if (changed && cancel === null) cancel = nextFrame(hand);
    };
    const unsubscribe = controller.subscribe(onChange);
    setView(handed);
    return () => {
      unsubscribe();
      cancel?.();
      committed.current = () => {};
    };
  }, [controller]);
  // After every commit: the view handed over is on screen, the next one may follow.
  useEffect(() => committed.current());
  return view;
}
