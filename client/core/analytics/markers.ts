// First-time markers: each holds the moment (milliseconds since the epoch, as text) it was first set on
// this machine. Storage that cannot be read or written makes every mark count as already set, so a broken
// storage never inflates the counts of first times.

const PREFIX = 'tessary.analytics.';

/** Sets the mark `name` when it is absent; true only when this call set it. */
export function markOnce(name: string, now: () => number = Date.now): boolean {
  try {
    const key = PREFIX + name;
    if (window.localStorage.getItem(key) !== null) return false;
    window.localStorage.setItem(key, String(now()));
    return true;
  } catch {
    return false;
  }
}

/** When the mark `name` was set, or null when it is absent or unreadable. */
export function markTime(name: string): number | null {
  try {
    const stored = window.localStorage.getItem(PREFIX + name);
    if (stored === null) return null;
    const at = Number(stored);
    return Number.isFinite(at) ? at : null;
  } catch {
    return null;
  }
}
