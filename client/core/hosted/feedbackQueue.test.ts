import { afterEach, describe, expect, it } from 'vitest';
import { FEEDBACK_QUEUE_KEY, feedbackQueue, sendFeedback } from './feedbackQueue';

afterEach(() => window.localStorage.clear());

describe('feedbackQueue', () => {
  it('keeps the last 50 ratings, oldest first, each with the app version', () => {
    for (let seq = 0; seq < 51; seq += 1) feedbackQueue.add({ runId: 'r', targetSeq: seq, rating: 'up' });
    const items = feedbackQueue.items();
    expect(items).toHaveLength(50);
    expect(items[0]).toEqual({ runId: 'r', targetSeq: 1, rating: 'up', appVersion: '0.15.4' });
    expect(items.at(-1)?.targetSeq).toBe(50);
  });

  it('rating the same message again replaces its waiting item at the end', () => {
    feedbackQueue.add({ runId: 'r', targetSeq: 1, rating: 'up' });
    feedbackQueue.add({ runId: 'r', targetSeq: 2, rating: 'up' });
    feedbackQueue.add({ runId: 'r', targetSeq: 1, rating: 'down' });
    expect(feedbackQueue.items().map((item) => [item.targetSeq, item.rating])).toEqual([[2, 'up'], [1, 'down']]);
  });

  it('reads garbage as empty and removes the key when emptied', () => {
    window.localStorage.setItem(FEEDBACK_QUEUE_KEY, '{"a":1}');
    expect(feedbackQueue.items()).toEqual([]);
    feedbackQueue.add({ runId: 'r', targetSeq: 1 });
    feedbackQueue.write([]);
    expect(window.localStorage.getItem(FEEDBACK_QUEUE_KEY)).toBeNull();
  });

  it('signed out, a rating stays queued and the answer is signed_out', async () => {
    expect(await sendFeedback({ runId: 'r', targetSeq: 3, rating: 'down' })).toBe('signed_out');
    expect(feedbackQueue.items()).toHaveLength(1);
  });
});
