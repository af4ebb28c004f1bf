import { appVersion } from '../appVersion';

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

/**
 * Sends the queue to the hosted service. The upload belongs with the hosted client and the account
 * session; until one is signed in nothing can leave, so what waits stays queued.
 */
export type FeedbackFlush = () => Promise<FeedbackOutcome>;

const flushWhileSignedOut: FeedbackFlush = async () => (feedbackQueue.items().length > 0 ? 'signed_out' : 'sent');

let flush: FeedbackFlush = flushWhileSignedOut;

/** Lets the hosted client take over sending once it exists. */
export function setFeedbackFlush(next: FeedbackFlush): void {
  flush = next;
}

/** A rating for the hosted service: queued first, then a send is tried. */
export async function sendFeedback(payload: FeedbackItem): Promise<FeedbackOutcome> {
  feedbackQueue.add(payload);
  try {
    return await flush();
  } catch {
    return 'failed';
  }
}
