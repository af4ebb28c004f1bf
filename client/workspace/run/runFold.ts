import { TERMINAL_RUN_STATES, type RunEvent } from '../../core/agent/api/runTypes';
import { AppendLog } from './appendLog';
import type { PendingApproval } from './runEvents';
import { addContext, addUsage, noContext, noUsage, type GatheredContext, type UsageSums } from './runSums';
import { addRating, addRow, noRatings, noRows, type TranscriptRows } from './transcriptItems';

/**
 * Everything a run's events add up to, as the run panel shows it. Made only by `foldEvent`: a value is never
 * changed once made, and a new one shares every part the event left alone, so "did this change" is one
 * identity comparison, for the whole and for each part.
 */
export interface RunFold {
  /** Arrival order, no two with the same `seq`. */
  readonly events: AppendLog<RunEvent>;
  /** The highest `seq` held, -1 for none. */
  readonly lastSeq: number;
  /** Every event came with a higher `seq` than the one before, so a repeat is found by bisection. */
  readonly ascending: boolean;
  /** The state the newest `run_state` set; null before any. */
  readonly state: string | null;
  readonly pending: PendingApproval | null;
  /** The newest judgement of each tool call, for the approval it may wait for later. */
  readonly estimates: ReadonlyMap<string, string>;
  readonly rows: TranscriptRows;
  readonly usage: UsageSums;
  readonly context: GatheredContext;
  readonly ratings: ReadonlyMap<number, 'up' | 'down'>;
  /** Some event changed a file. */
  readonly edits: boolean;
}

const NO_ESTIMATES: ReadonlyMap<string, string> = new Map();

export function emptyFold(state: string | null = null): RunFold {
  return {
    events: AppendLog.empty(),
    lastSeq: -1,
    ascending: true,
    state,
    pending: null,
    estimates: NO_ESTIMATES,
    rows: noRows(),
    usage: noUsage(),
    context: noContext(),
    ratings: noRatings(),
    edits: false,
  };
}

/** Whether an event with this `seq` is held. */
export function holds(fold: RunFold, seq: number): boolean {
  if (seq > fold.lastSeq) return false;
  const { events } = fold;
  if (!fold.ascending) {
    for (let at = 0; at < events.length; at += 1) if ((events.at(at) as RunEvent).seq === seq) return true;
    return false;
  }
  let low = 0;
  let high = events.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    const found = (events.at(middle) as RunEvent).seq;
    if (found === seq) return true;
    if (found < seq) low = middle + 1;
    else high = middle - 1;
  }
  return false;
}

/** The approval state after one more event. */
function approvals(fold: RunFold, { event }: RunEvent): Pick<RunFold, 'pending' | 'estimates'> {
  switch (event.type) {
    case 'approval_required': {
      const estimate = fold.estimates.get(event.toolCallId);
      return {
        estimates: fold.estimates,
        pending: {
          toolCallId: event.toolCallId,
          name: event.name,
          risk: event.risk,
          ...(event.preview !== undefined ? { preview: event.preview } : {}),
          ...(estimate !== undefined ? { estimate } : {}),
        },
      };
    }
    case 'approval_resolved':
      return { estimates: fold.estimates, pending: null };
    case 'decision_made': {
      if (event.toolCallId === undefined) return fold;
      const estimates = new Map(fold.estimates).set(event.toolCallId, event.summary);
      const pending = fold.pending !== null && fold.pending.toolCallId === event.toolCallId ? { ...fold.pending, estimate: event.summary } : fold.pending;
      return { estimates, pending };
    }
    default:
      return fold;
  }
}

/**
 * The fold after one more event; the same fold when its `seq` is already held. Pure: what an event asks of
 * the outside world (a file written, a failure reported, the end of the run) is the caller's to do.
 */
export function foldEvent(fold: RunFold, entry: RunEvent): RunFold {
  if (holds(fold, entry.seq)) return fold;
  const { event } = entry;
  const { pending, estimates } = approvals(fold, entry);
  return {
    events: fold.events.append(entry),
    lastSeq: Math.max(fold.lastSeq, entry.seq),
    ascending: fold.ascending && entry.seq > fold.lastSeq,
    state: event.type === 'run_state' ? event.state : fold.state,
    pending,
    estimates,
    rows: addRow(fold.rows, entry),
    usage: addUsage(fold.usage, entry),
    context: addContext(fold.context, entry),
    ratings: addRating(fold.ratings, entry),
    edits: fold.edits || event.type === 'fragment_update',
  };
}

export function foldEvents(fold: RunFold, events: Iterable<RunEvent>): RunFold {
  let next = fold;
  for (const entry of events) next = foldEvent(next, entry);
  return next;
}

/**
 * A run opened from its whole log: its events folded in, in the state the service reports. Only a running
 * run can wait for an approval; a finished one whose log ends with a request shows none.
 */
export function openedFold(state: string, events: Iterable<RunEvent>): RunFold {
  const fold = foldEvents(emptyFold(), events);
  const running = !TERMINAL_RUN_STATES.has(state);
  return { ...fold, state, pending: running ? fold.pending : null };
}
