import { measureElement as measuredHeight, useVirtualizer, type Virtualizer } from '@tanstack/react-virtual';
import { useCallback, useLayoutEffect, useMemo, useRef, type ReactNode } from 'react';
import type { RunEvent } from '../../core/agent/api/runTypes';
import type { EarlierRun } from './runController';
import { MARKDOWN_AFTER_BURST_MS, MARKDOWN_AFTER_MS } from './markdownText';
import styles from './runPanel.module.css';
import { TranscriptRow } from './transcriptRow';
import { ratingsOf, transcriptItems, type ItemSource, type TranscriptItem } from './transcriptItems';

/** One line of the transcript as the list lays it out. */
type Entry =
  | { readonly kind: 'hint'; readonly key: string; readonly text: string }
  | { readonly kind: 'earlierPrompt'; readonly key: string; readonly run: EarlierRun }
  | { readonly kind: 'separator'; readonly key: string }
  | { readonly kind: 'prompt'; readonly key: string; readonly text: string }
  | {
      readonly kind: 'row';
      readonly key: string;
      readonly item: TranscriptItem;
      readonly runId: string | null;
      readonly fresh: boolean;
      readonly markdownAfter: number;
      readonly live: boolean;
      readonly rating: 'up' | 'down' | undefined;
      readonly onRated: (event: RunEvent) => void;
    };

const ESTIMATED_ROW_PX = 22;
const OVERSCAN = 3;
const INITIAL_RECT = { width: 400, height: 800 };
/** Past any transcript's end: the browser stops a scroll there at the bottom. */
const BOTTOM = 1e9;
/** Messages are told apart by their length in steps of this many characters when their height is guessed. */
const MESSAGE_LENGTH_STEP = 80;
const keepScroll = () => false;

/**
 * What decides a row's height closely enough to guess it from another row: its kind, and for a message its
 * length.
 */
function shapeOf(item: TranscriptItem): string {
  if (item.kind === 'thinking') return 'thinking';
  const { event } = item.entry;
  if (event.type === 'text') return `text:${Math.floor(event.text.length / MESSAGE_LENGTH_STEP)}`;
  return event.type;
}

export interface TranscriptListProps {
  readonly runId: string | null;
  readonly running: boolean;
  readonly items: ItemSource;
  /** How many items there are. */
  readonly itemCount: number;
  /** Another value when `items` stands for other rows (another run, another scrub point); the same while rows are only added. */
  readonly rowsIdentity: unknown;
  readonly ratings: ReadonlyMap<number, 'up' | 'down'>;
  /** Rows with a `seq` above it rise in; Infinity for none. */
  readonly freshAbove: number;
  /** Rows with a `seq` above `liveFrom` up to `burstUpTo` arrived in a burst of the live run. */
  readonly liveFrom: number;
  readonly burstUpTo: number;
  readonly live: boolean;
  readonly eventCount: number;
  readonly prompt: string | null;
  readonly earlier: readonly EarlierRun[];
  readonly olderHidden: number;
  readonly onRated: (event: RunEvent) => void;
  readonly onRatedEarlier: (runId: string) => void;
  readonly onReplay: (runId: string) => void;
  /** Shown after the rows (the approval card). */
  readonly footer: ReactNode;
}

/**
 * The transcript: earlier runs, then the current run's prompt and rows. Only the rows in sight are in the
 * page, so that a long run opens fast and a fast run streams without long frames. While live it follows
 * the newest row.
 */
export function TranscriptList(props: TranscriptListProps) {
  const { items, ratings, freshAbove, liveFrom, burstUpTo, live, running, runId, earlier, onRatedEarlier, olderHidden, prompt } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const getScrollElement = useCallback(() => scroller.current, []);

  const earlierEntries = useMemo(() => {
    const entries: Entry[] = [];
    for (const run of earlier) {
      const runRatings = ratingsOf(run.events);
      const rated = () => onRatedEarlier(run.id);
      entries.push({ kind: 'earlierPrompt', key: `${run.id}:prompt`, run });
      for (const item of transcriptItems(run.events)) {
        entries.push({ kind: 'row', key: `${run.id}:${item.seq}`, item, runId: run.id, fresh: false, markdownAfter: 0, live: false, rating: runRatings.get(item.seq), onRated: rated });
      }
      entries.push({ kind: 'separator', key: `${run.id}:end` });
    }
    return entries;
  }, [earlier, onRatedEarlier]);

  // The entries before the current run's rows; the rows themselves are made only for the slots in sight.
  const empty = props.eventCount === 0 && earlier.length === 0 && props.prompt === null;
  const top = useMemo(() => {
    const entries: Entry[] = [];
    if (empty) {
      entries.push({ kind: 'hint', key: 'empty', text: 'Describe what to build. The agent edits files in this project; risky actions ask first.' });
    }
    const n = olderHidden;
    if (n > 0) entries.push({ kind: 'hint', key: 'older', text: `${n} ${n === 1 ? 'older run is' : 'older runs are'} in the history menu above` });
    entries.push(...earlierEntries);
    if (prompt !== null) entries.push({ kind: 'prompt', key: 'prompt', text: prompt });
    return entries;
  }, [empty, olderHidden, earlierEntries, prompt]);
  const count = top.length + props.itemCount;
  const last = props.itemCount - 1;
  const entryAt = (index: number): Entry | undefined => {
    if (index < top.length) return top[index];
    const at = index - top.length;
    const item = items.at(at);
    if (item === undefined) return undefined;
    return {
      kind: 'row',
      key: String(item.seq),
      item,
      runId,
      fresh: item.seq > freshAbove,
      markdownAfter: item.seq > freshAbove ? MARKDOWN_AFTER_MS : item.seq > liveFrom && item.seq <= burstUpTo ? MARKDOWN_AFTER_BURST_MS : 0,
      live: at === last && live && running,
      rating: ratings.get(item.seq),
      onRated: props.onRated,
    };
  };
  // The virtualizer works its measurements out again whenever the key function changes, so it changes only
  // when the same index may stand for another row: other entries above the rows, or other rows. Rows of the
  // current run are keyed by their number, everything else by text.
  // Rows of one run are only ever added, so the latest items answer for every earlier index as well.
  const latestItems = useRef(items);
  latestItems.current = items;
  const keyAt = useCallback(
    (index: number): string | number => {
      if (index < top.length) return top[index]?.key ?? index;
      return latestItems.current.at(index - top.length)?.seq ?? `#${index}`;
    },
    // rowsIdentity stands for the rows behind `items`
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [top, props.rowsIdentity],
  );

  // Rows not yet measured are guessed at the height last measured for a row of their shape: a run streaming
  // at speed shows rows that were never measured at every update, and a good guess lets the list settle in
  // one pass instead of measuring, moving and measuring again.
  const heights = useRef(new Map<string, number>());
  const shapeAt = useRef<(index: number) => string>(() => '');
  shapeAt.current = (index: number) => {
    if (index < top.length) return top[index]?.kind ?? '';
    const item = items.at(index - top.length);
    return item === undefined ? '' : shapeOf(item);
  };
  const estimateSize = useCallback((index: number) => heights.current.get(shapeAt.current(index)) ?? ESTIMATED_ROW_PX, []);
  const measureElement = useCallback(
    (element: Element, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLDivElement, Element>) => {
      const height = measuredHeight(element, entry, instance);
      heights.current.set(shapeAt.current(instance.indexFromElement(element)), height);
      return height;
    },
    [],
  );

  const rows = useVirtualizer({
    count,
    getScrollElement,
    estimateSize,
    measureElement,
    getItemKey: keyAt,
    overscan: OVERSCAN,
    initialRect: INITIAL_RECT,
    // Renders that follow scrolling wait for the next frame instead of running inside the scroll event.
    useFlushSync: false,
  });

  // While live the list follows its end itself: rows above the fold that turn out taller or shorter than
  // guessed need no scroll correction, which would read the layout again on every render.
  rows.shouldAdjustScrollPositionOnItemSizeChange = live ? keepScroll : undefined;

  // While live, the newest row stays in sight, also when rows measured on the way change the height. The
  // browser stops the scroll at the end, so the height need not be read.
  const totalSize = rows.getTotalSize();
  useLayoutEffect(() => {
    if (!live) return;
    const element = scroller.current;
    if (element !== null) element.scrollTop = BOTTOM;
  }, [live, props.eventCount, earlier.length, runId, count, totalSize]);

  return (
    <div className={styles.transcript} ref={scroller} data-testid="transcript">
      <div className={styles.rows} style={{ height: totalSize }}>
        {rows.getVirtualItems().map((virtual) => {
          const entry = entryAt(virtual.index);
          if (entry === undefined) return null;
          return (
            <div
              key={virtual.key}
              data-index={virtual.index}
              ref={rows.measureElement}
              className={styles.slot}
              style={{ transform: `translateY(${virtual.start}px)` }}
            >
              <EntryView entry={entry} onReplay={props.onReplay} />
            </div>
          );
        })}
      </div>
      {props.footer}
    </div>
  );
}

function EntryView({ entry, onReplay }: { entry: Entry; onReplay: (runId: string) => void }) {
  switch (entry.kind) {
    case 'hint':
      return <div className={styles.hint}>{entry.text}</div>;
    case 'separator':
      return <hr className={styles.separator} />;
    case 'prompt':
      return <div className={styles.promptCard}>{entry.text}</div>;
    case 'earlierPrompt':
      return (
        <div className={styles.promptCard}>
          <div>{entry.run.prompt}</div>
          <div className={styles.dim}>
            {new Date(entry.run.createdAt).toLocaleString()}{' '}
            <button type="button" className={styles.link} title="Open this run to scrub through it and undo it" onClick={() => onReplay(entry.run.id)}>
              replay this run
            </button>
          </div>
        </div>
      );
    case 'row':
      return (
        <TranscriptRow
          item={entry.item}
          runId={entry.runId}
          fresh={entry.fresh}
          markdownAfter={entry.markdownAfter}
          live={entry.live} rating={entry.rating} onRated={entry.onRated} />
      );
  }
}
