import { describe, expect, it, vi } from 'vitest';
import { installIdleCallback } from './idleCallback';

/** A page whose frames come only when the test says so. */
function fakePage() {
  const frames = new Map<number, FrameRequestCallback>();
  let next = 1;
  const page = {
    requestAnimationFrame: (callback: FrameRequestCallback) => {
      frames.set(next, callback);
      return next++;
    },
    cancelAnimationFrame: (id: number) => frames.delete(id),
  } as unknown as Window & typeof globalThis;
  const frame = () => {
    const due = [...frames.values()];
    frames.clear();
    for (const callback of due) callback(performance.now());
  };
  return { page, frame };
}

/** Lets the timers that are due now run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the idle callback stand-in', () => {
  it('leaves a page that has its own alone', () => {
    const own = vi.fn();
    const page = { requestIdleCallback: own } as unknown as Window & typeof globalThis;
    installIdleCallback(page);
    expect(page.requestIdleCallback).toBe(own);
  });

  it('runs the work after the next frame, with at most a frame of time left', async () => {
    const { page, frame } = fakePage();
    installIdleCallback(page);
    const work = vi.fn<IdleRequestCallback>();
    page.requestIdleCallback(work);
    await settle();
    expect(work).not.toHaveBeenCalled();
    frame();
    await vi.waitFor(() => expect(work).toHaveBeenCalledTimes(1));
    const deadline = work.mock.calls[0]![0];
    expect(deadline.didTimeout).toBe(false);
    expect(deadline.timeRemaining()).toBeLessThanOrEqual(16);
  });

  it('runs cancelled work never, and work whose timeout passed without a frame once', async () => {
    const { page, frame } = fakePage();
    installIdleCallback(page);
    const cancelled = vi.fn();
    const late = vi.fn<IdleRequestCallback>();
    page.cancelIdleCallback(page.requestIdleCallback(cancelled));
    page.requestIdleCallback(late, { timeout: 1 });
    await vi.waitFor(() => expect(late).toHaveBeenCalledTimes(1));
    expect(late.mock.calls[0]![0].didTimeout).toBe(true);
    expect(late.mock.calls[0]![0].timeRemaining()).toBe(0);
    frame();
    await settle();
    await settle();
    expect(late).toHaveBeenCalledTimes(1);
    expect(cancelled).not.toHaveBeenCalled();
  });
});
