import type { RunEvent } from '../../core/agent/api/runTypes';

/**
 * The contents of every file the run touched, as they were at point `t`: after its last change at or
 * before `t`, or as they were before its first change after it. A file whose first later change does not
 * say what came before is left out; one that did not exist before (a null `before`) is empty text.
 */
export function filesAtSeq(events: readonly RunEvent[], t: number): Map<string, string> {
  const files = new Map<string, string>();
  for (const { seq, event } of events) {
    if (event.type !== 'fragment_update') continue;
    if (seq <= t) {
      files.set(event.filePath, event.code);
    } else if (!files.has(event.filePath) && event.before !== undefined) {
      files.set(event.filePath, event.before ?? '');
    }
  }
  return files;
}
