import type { RunEvent, RunEventKind } from '../../core/agent/api/runTypes';
import { AppendLog } from './appendLog';
import { EventFold, foldEvents } from './eventFold';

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
const SKIPPED: ReadonlySet<RunEventKind> = new Set(['text_delta', 'usage', 'run_state']);
/** Kinds that become a row but show nothing. */
const SILENT: ReadonlySet<RunEventKind> = new Set(['context', 'approval_required', 'approval_resolved', 'feedback']);

/** The rows of a transcript so far: `items`, then `open`, the thinking block still being written. */
export interface TranscriptRows {
  readonly items: AppendLog<TranscriptItem>;
  readonly open: ThinkingItem | null;
}

export const noRows = (): TranscriptRows => ({ items: AppendLog.empty(), open: null });

/**
 * The rows after one more event: thinking deltas are merged until any other shown kind closes the block.
 * Kinds that show nothing close a block too but make no row of their own. The same rows come back when the
 * event changes nothing.
 */
export function addRow(rows: TranscriptRows, entry: RunEvent): TranscriptRows {
  const { event } = entry;
  if (event.type === 'thinking_delta') {
    return { items: rows.items, open: { kind: 'thinking', seq: rows.open?.seq ?? entry.seq, text: (rows.open?.text ?? '') + event.delta } };
  }
  if (SKIPPED.has(event.type)) return rows;
  let items = rows.open === null ? rows.items : rows.items.append(rows.open);
  if (!SILENT.has(event.type)) items = items.append({ kind: 'event', seq: entry.seq, entry });
  return items === rows.items && rows.open === null ? rows : { items, open: null };
}

/** The rows of a transcript, the open thinking block last. */
export function transcriptItems(events: readonly RunEvent[]): TranscriptItem[] {
  const rows = foldEvents(events, events.length, noRows, addRow);
  return rows.open === null ? [...rows.items.toArray()] : [...rows.items.toArray(), rows.open];
}

/** The newest rating of each rated event; a rating of `none` counts as none. */
export function ratingsOf(events: readonly RunEvent[]): Map<number, 'up' | 'down'> {
  return foldEvents(events, events.length, noRatings, addRating) as Map<number, 'up' | 'down'>;
}

export const noRatings = (): ReadonlyMap<number, 'up' | 'down'> => new Map();

/** The ratings after one more event: a new map when it is a rating, else the same one. */
export function addRating(ratings: ReadonlyMap<number, 'up' | 'down'>, { event }: RunEvent): ReadonlyMap<number, 'up' | 'down'> {
  if (event.type !== 'feedback') return ratings;
  const next = new Map(ratings);
  if (event.rating === 'none') next.delete(event.targetSeq);
  else next.set(event.targetSeq, event.rating);
  return next;
}

/** Items to show, by position. */
export interface ItemSource {
  readonly length: number;
  at(index: number): TranscriptItem | undefined;
}

export const itemSource = (items: readonly TranscriptItem[]): ItemSource => ({ length: items.length, at: (index) => items[index] });

/** The rows as items to show, the open thinking block last. */
export function rowSource({ items, open }: TranscriptRows): ItemSource {
  return {
    length: items.length + (open === null ? 0 : 1),
    at: (index) => (index < items.length ? items.at(index) : index === items.length ? (open ?? undefined) : undefined),
  };
}

/**
 * Transcript items kept up to date over a list of events that grows in place: each call reads only the
 * events that came since the last one.
 */
export class TranscriptItemsBuilder implements ItemSource {
  readonly #fold = new EventFold(noRows, addRow);
  #source: ItemSource = rowSource(noRows());

  /** Brings the items up to `count` events of `events`; another list, or a shorter one, starts over. */
  update(events: readonly RunEvent[], count: number): this {
    this.#source = rowSource(this.#fold.update(events, count));
    return this;
  }

  get length(): number {
    return this.#source.length;
  }

  at(index: number): TranscriptItem | undefined {
    return this.#source.at(index);
  }
}
