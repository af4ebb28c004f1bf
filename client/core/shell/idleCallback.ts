// WebKitGTK's web view has no requestIdleCallback. Libraries then fall back to plain timers and do their
// background work without a deadline: CodeMirror goes on parsing a long file for 100 ms at a stretch,
// which holds up the frames of someone typing in it. This stand-in runs the callback right after the next
// frame and gives it what is left of that frame as its deadline, or runs it once `timeout` has passed when
// no frame comes (a hidden page).

/** How much of a frame the work after it may take. */
const FRAME_MS = 16;

/** Installs requestIdleCallback and cancelIdleCallback where the page lacks them. */
export function installIdleCallback(target: Window & typeof globalThis = window): void {
  if (typeof target.requestIdleCallback === 'function') return;
  const pending = new Map<number, () => void>();
  let nextId = 1;

  target.requestIdleCallback = (callback, options) => {
    const id = nextId++;
    const timers: ReturnType<typeof setTimeout>[] = [];
    let frame = 0;
    const run = (didTimeout: boolean, end: number) => {
      if (!pending.has(id)) return;
      cancel();
      callback({ didTimeout, timeRemaining: () => Math.max(0, end - performance.now()) });
    };
    const cancel = () => {
      pending.delete(id);
      target.cancelAnimationFrame(frame);
      for (const timer of timers) clearTimeout(timer);
    };
    pending.set(id, cancel);
    frame = target.requestAnimationFrame((frameStart) => {
      timers.push(setTimeout(() => run(false, frameStart + FRAME_MS), 0));
    });
    if (options?.timeout !== undefined) timers.push(setTimeout(() => run(true, 0), options.timeout));
    return id;
  };

  target.cancelIdleCallback = (id) => pending.get(id)?.();
}
