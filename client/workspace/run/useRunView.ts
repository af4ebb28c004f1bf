import { useEffect, useState } from 'react';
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
 * The controller's view, taken at most once a frame: a run streaming thousands of events a second
 * renders once per frame, not once per event.
 */
export function useRunView(controller: RunController): RunView {
  const [view, setView] = useState(() => controller.getView());
  useEffect(() => {
    let cancel: (() => void) | null = null;
    const changed = () => {
      if (cancel !== null) return;
      cancel = nextFrame(() => {
        cancel = null;
        setView(controller.getView());
      });
    };
    const unsubscribe = controller.subscribe(changed);
    setView(controller.getView());
    return () => {
      unsubscribe();
      cancel?.();
    };
  }, [controller]);
  return view;
}
