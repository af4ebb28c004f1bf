import type { RunEvent } from '../../core/agent/api/runTypes';
import { foldEvents } from './eventFold';

/** A run of thinking deltas merged into one block, keyed by its first `seq`. */
export interface ThinkingItem {
  readonly kind: 'thinking';
  readonly seq: number;
  readonly text: string;
}

export interface EventItem {
  readonly kind: 'event';
  readonly seq: number;
  readonly entry: RunEvent;
}

export type TranscriptItem = ThinkingItem | EventItem;

/** Kinds that never become a row and leave an open thinking block open. */
const SKIPPED = new Set(['text_delta', 'usage', 'run_state']);
/** Kinds that become a row but show nothing. */
const SILENT = new Set(['context', 'approval_required', 'approval_resolved', 'feedback']);

/**
 * The rows of a transcript: thinking deltas merged until any other shown kind closes the block. Kinds that
 * show nothing close a block too but make no row of their own.
 */
export function transcriptItems(events: readonly RunEvent[]): TranscriptItem[] {
  const items: TranscriptItem[] = [];
  let thinking: { seq: number; parts: string[] } | null = null;
  const close = () => {
    if (thinking !== null) items.push({ kind: 'thinking', seq: thinking.seq, text: thinking.parts.join('') });
    thinking = null;
  };
  for (const entry of events) {
    const type = entry.event.type;
    if (type === 'thinking_delta') {
      const delta = typeof entry.event.delta === 'string' ? entry.event.delta : '';
      if (thinking === null) thinking = { seq: entry.seq, parts: [delta] };
      else thinking.parts.push(delta);
      continue;
    }
    if (SKIPPED.has(type)) continue;
    close();
    if (!SILENT.has(type)) items.push({ kind: 'event', seq: entry.seq, entry });
  }
  close();
  return items;
}

/** The newest rating of each rated event; a rating of `none` counts as none. */
export function ratingsOf(events: readonly RunEvent[]): Map<number, 'up' | 'down'> {
  return foldEvents(events, events.length, noRatings, addRating) as Map<number, 'up' | 'down'>;
}

export const noRatings = (): ReadonlyMap<number, 'up' | 'down'> => new Map();

/** The ratings after one more event: a new map when it is a rating, else the same one. */
export function addRating(ratings: ReadonlyMap<number, 'up' | 'down'>, { event }: RunEvent): ReadonlyMap<number, 'up' | 'down'> {
  if (event.type !== 'feedback' || typeof event.targetSeq !== 'number') return ratings;
  const next = new Map(ratings);
  if (event.rating === 'up' || event.rating === 'down') next.set(event.targetSeq, event.rating);
  else next.delete(event.targetSeq);
  return next;
}

/** Items to show, by position. */
export interface ItemSource {
  readonly length: number;
  at(index: number): TranscriptItem | undefined;
}

export const itemSource = (items: readonly TranscriptItem[]): ItemSource => ({ length: items.length, at: (index) => items[index] });

/**
 * Transcript items kept up to date as events are appended in place: each call reads only the events that
 * came since the last one. `items` grows in place; `open` is the thinking block still being written, shown
 * after them.
 */
export class TranscriptItemsBuilder implements ItemSource {
  #events: readonly RunEvent[] | null = null;
  #read = 0;
  readonly items: TranscriptItem[] = [];
  open: ThinkingItem | null = null;

  /** Brings the items up to `count` events of `events`; another list, or a shorter one, starts over. */
  update(events: readonly RunEvent[], count: number): this {
    if (events !== this.#events || count < this.#read) {
      this.#events = events;
      this.#read = 0;
      this.items.length = 0;
      this.open = null;
    }
    for (; this.#read < count; this.#read += 1) {
      const entry = events[this.#read] as RunEvent;
      const type = entry.event.type;
      if (type === 'thinking_delta') {
        const delta = typeof entry.event.delta === 'string' ? entry.event.delta : '';
        this.open = { kind: 'thinking', seq: this.open?.seq ?? entry.seq, text: (this.open?.text ?? '') + delta };
        continue;
      }
      if (SKIPPED.has(type)) continue;
      if (this.open !== null) this.items.push(this.open);
      this.open = null;
      if (!SILENT.has(type)) this.items.push({ kind: 'event', seq: entry.seq, entry });
    }
    return this;
  }

  /** How many items there are, the open thinking block included. */
  get length(): number {
    return this.items.length + (this.open === null ? 0 : 1);
  }

  at(index: number): TranscriptItem | undefined {
    return index < this.items.length ? this.items[index] : index === this.items.length ? (this.open ?? undefined) : undefined;
  }
}
