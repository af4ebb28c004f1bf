/**
 * Where the editor's cursor is, for whoever follows it (the preview outlines the objects written on that
 * line). It is a feed rather than page state: the cursor moves with every key, and the page must not
 * re-render for it.
 */
export class CursorFeed {
  private last: { path: string; line: number } | null = null;
  private readonly listeners = new Set<(path: string, line: number) => void>();

  /** The cursor is on this 1-based line of this file; repeats of the same place are dropped. */
  readonly report = (path: string, line: number): void => {
    if (this.last !== null && this.last.path === path && this.last.line === line) return;
    this.last = { path, line };
    for (const listener of [...this.listeners]) listener(path, line);
  };

  /** Returns the function that stops listening. */
  subscribe(listener: (path: string, line: number) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }
}
