import { appVersion } from '../appVersion';
import { accountTokens } from '../settings/session';
import { hostedAddress } from './hostedAddress';

// Ratings of agent messages waiting to reach the hosted service, oldest first, in local storage. The same
// message rated again replaces its waiting item.

export const FEEDBACK_QUEUE_KEY = 'tessary.feedback.unsent';
export const FEEDBACK_QUEUE_LIMIT = 50;

export type FeedbackItem = Readonly<Record<string, unknown>>;
export type FeedbackOutcome = 'sent' | 'signed_out' | 'failed';

const sameTarget = (a: FeedbackItem, b: FeedbackItem) => a.runId === b.runId && a.targetSeq === b.targetSeq;

export const feedbackQueue = {
  /** The waiting items; an unreadable or non-array value counts as empty. */
  items(): FeedbackItem[] {
    try {
      const text = window.localStorage.getItem(FEEDBACK_QUEUE_KEY);
      const parsed: unknown = text === null ? [] : JSON.parse(text);
      return Array.isArray(parsed)
        ? parsed.filter((item): item is FeedbackItem => typeof item === 'object' && item !== null && !Array.isArray(item))
        : [];
    } catch {
      return [];
    }
  },

  /** Writes the queue back; an empty queue removes the key. Storage failures are ignored. */
  write(items: readonly FeedbackItem[]): void {
    try {
      if (items.length === 0) window.localStorage.removeItem(FEEDBACK_QUEUE_KEY);
      else window.localStorage.setItem(FEEDBACK_QUEUE_KEY, JSON.stringify(items));
    } catch {
      // the queue stays as it was
    }
  },

  /** Queues a rating's payload with the app version, replacing an earlier rating of the same message. */
  add(payload: FeedbackItem): void {
    const item = { ...payload, appVersion };
    const kept = this.items().filter((queued) => !sameTarget(queued, item));
    this.write([...kept, item].slice(-FEEDBACK_QUEUE_LIMIT));
  },
};

/** Ratings the hosted service refuses for good: it will never take them, so they leave the queue. */
const REFUSED_FOR_GOOD = new Set([400, 422]);

/** Sends the first waiting item; true when it may leave the queue, false when it must wait for later. */
async function upload(base: string, token: string, item: FeedbackItem): Promise<boolean> {
  try {
    const response = await fetch(`${base}/api/feedback`, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: JSON.stringify(item),
    });
    return response.ok || REFUSED_FOR_GOOD.has(response.status);
  } catch {
    return false;
  }
}

async function drain(): Promise<FeedbackOutcome> {
  const token = await accountTokens.accessToken();
  if (token === null) return feedbackQueue.items().length > 0 ? 'signed_out' : 'sent';
  // The queue is read afresh before every item: a rating given while this runs goes out with it.
  for (let next = feedbackQueue.items()[0]; next !== undefined; next = feedbackQueue.items()[0]) {
    const base = hostedAddress();
    if (base === null || !(await upload(base, token, next))) return 'failed';
    // A rating changed while it was on its way has moved to the back as a new item and still goes out.
    const [first, ...rest] = feedbackQueue.items();
    if (first !== undefined && JSON.stringify(first) === JSON.stringify(next)) {
      feedbackQueue.write(rest);
      // A storage that cannot be written would offer the same item for ever.
      if (JSON.stringify(feedbackQueue.items()[0]) === JSON.stringify(next)) return 'failed';
    }
  }
  return 'sent';
}

let running: Promise<unknown> = Promise.resolve();

/**
 * Sends the waiting ratings, oldest first: `sent` when the queue emptied, `signed_out` when something
 * waits for a sign-in, `failed` when the service could not be reached (what waits stays). Flushes never
 * overlap; one asked for while another runs starts when that one ends.
 */
export function flushFeedback(): Promise<FeedbackOutcome> {
  const turn = running.then(drain);
  running = turn.catch(() => undefined);
  return turn.catch((): FeedbackOutcome => 'failed');
}

/** A rating for the hosted service: queued first, then the queue is sent. */
export async function sendFeedback(payload: FeedbackItem): Promise<FeedbackOutcome> {
  feedbackQueue.add(payload);
  return flushFeedback();
}
