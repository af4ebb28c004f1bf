// What the workspace page shares with the run panel: the page owns the state, the panel reports events.

/** The editor's selection that goes with the next prompt; lines are 1-based. */
export interface CodeSelection {
  readonly path: string;
  readonly fromLine: number;
  readonly toLine: number;
  readonly text: string;
}

/** File contents at a scrubbed point of a run: path → text. */
export type ReplaySnapshot = ReadonlyMap<string, string>;

export interface WorkspaceWiring {
  readonly projectId: string;
  /** The project record has not arrived yet, or its packages are still installing. */
  readonly installing: boolean;
  /** Whether the project is in the cloud (its record has `cloud`). */
  readonly inCloud: boolean;
  readonly codeSelection: CodeSelection | null;
  clearCodeSelection(): void;
  /** The agent wrote a file: cached content replaced, unsaved edits dropped, file list refreshed. */
  fileWritten(path: string, content: string): void;
  /** A revert restored or removed files: unsaved edits dropped, list and contents refreshed. */
  filesReverted(): void;
  /** The scrubber moved to a point (the contents there) or back to live (null). */
  setReplaySnapshot(snapshot: ReplaySnapshot | null): void;
  /** The composer's Compare: hand the prompt and the selection to the Compare view. */
  openCompare(prompt: string, selection: CodeSelection | null): void;
  /** Open a file in the editor (a transcript line naming a file). */
  openFile(path: string): void;
}
