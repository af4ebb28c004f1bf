/** A time from the agent service: an ISO text, or a number of milliseconds (seconds when it is small). */
export function timeOf(at: string | number): Date {
  if (typeof at === 'number') return new Date(at < 1e12 ? at * 1000 : at);
  return new Date(at);
}

/**
 * How long ago a version was made, in whole units rounded down: "just now", "{n} min ago", "{n} h ago",
 * "{n} d ago", and from a week on the local date. A time in the future counts as now.
 */
export function ageText(at: Date, now: Date): string {
  const seconds = Math.max(0, (now.getTime() - at.getTime()) / 1000);
  if (seconds < 60) return 'just now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86_400) return `${Math.floor(seconds / 3600)} h ago`;
  if (seconds < 604_800) return `${Math.floor(seconds / 86_400)} d ago`;
  return at.toLocaleDateString();
}

/** "{n} file" or "{n} files". */
export function filesText(count: number): string {
  return `${count} ${count === 1 ? 'file' : 'files'}`;
}

/** The mark of a changed file: "+" added, "−" removed, "~" anything else. */
export function changeMark(kind: string): string {
  if (kind === 'added') return '+';
  if (kind === 'removed') return '−';
  return '~';
}
