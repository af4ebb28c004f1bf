import { useSyncExternalStore } from 'react';

/**
 * The editor's texts that are not saved yet, by path. Kept outside React state so that typing does not
 * re-render the page: the parts that show marks subscribe to the set of paths, which changes only when a
 * file becomes unsaved or saved, and the editor to `dropCount`, which changes only when edits are thrown
 * away from outside (an agent write, a restore).
 */
/** An editor's text: a string, or a document that becomes one when read (a long file is not joined per key). */
export type EditText = string | { toString(): string };

export class UnsavedEdits {
  private readonly texts = new Map<string, EditText>();
  private paths: ReadonlySet<string> = new Set();
  private drops = 0;
  private readonly listeners = new Set<() => void>();

  get(path: string): string | undefined {
    const text = this.texts.get(path);
    if (text === undefined || typeof text === 'string') return text;
    const joined = text.toString();
    this.texts.set(path, joined);
    return joined;
  }

  /** The text as the editor gave it, without making one string of a long document. */
  peek(path: string): EditText | undefined {
    return this.texts.get(path);
  }

  has(path: string): boolean {
    return this.texts.has(path);
  }

  /** The editor's text of a path changed. */
  set(path: string, text: EditText): void {
    const isNew = !this.texts.has(path);
    this.texts.set(path, text);
    if (isNew) this.changed();
  }

  /** Throws the edit of a path away (the file's content replaced it). */
  drop(path: string): void {
    if (!this.texts.delete(path)) return;
    this.drops += 1;
    this.changed();
  }

  /** After a save: the edit goes only when it still equals what was saved. */
  dropIfSaved(path: string, saved: string): void {
    if (this.get(path) !== saved) return;
    this.texts.delete(path);
    this.changed();
  }

  dropAll(): void {
    if (this.texts.size === 0) return;
    this.texts.clear();
    this.drops += 1;
    this.changed();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  unsavedPaths = (): ReadonlySet<string> => this.paths;

  dropCount = (): number => this.drops;

  private changed(): void {
    this.paths = new Set(this.texts.keys());
    for (const listener of this.listeners) listener();
  }
}

/** The paths that have unsaved edits; re-renders only when that set changes. */
export function useUnsavedPaths(edits: UnsavedEdits): ReadonlySet<string> {
  return useSyncExternalStore(edits.subscribe, edits.unsavedPaths);
}

/** Changes whenever edits were thrown away from outside the editor. */
export function useDropCount(edits: UnsavedEdits): number {
  return useSyncExternalStore(edits.subscribe, edits.dropCount);
}
