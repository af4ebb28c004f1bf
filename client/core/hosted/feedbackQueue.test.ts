import { afterEach, describe, expect, it, vi } from 'vitest';
import { setAccountSession } from '../settings/session';
import { deferred, type Deferred, type SentRequest } from '../testing/stubFetch';
import { FEEDBACK_QUEUE_KEY, feedbackQueue, flushFeedback, sendFeedback } from './feedbackQueue';
import { fakeAccount, fakeHostedService, requestLine } from './hostedTesting';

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

describe('flushFeedback', () => {
  afterEach(() => setAccountSession(null));

  const queue = (...seqs: number[]) => {
    for (const seq of seqs) feedbackQueue.add({ runId: 'r', targetSeq: seq, rating: 'up' });
  };
  const waiting = () => feedbackQueue.items().map((item) => item.targetSeq);
  const sentSeqs = (sent: SentRequest[]) => sent.map((request) => JSON.parse(String(request.init.body)).targetSeq);

  // The statuses the service answers, item by item, in queue order; a thrown reply is a request that did
  // not go out.
  it.each([
    ['every item taken', [200, 201, 204], 'sent', [1, 2, 3], []],
    ['400 and 422 drop the item and go on', [400, 200, 422], 'sent', [1, 2, 3], []],
    ['500 stops at that item and keeps it and the rest', [200, 500, 200], 'failed', [1, 2], [2, 3]],
    ['401 stops too: the account may come back', [401], 'failed', [1], [1, 2, 3]],
    ['a request that fails to go out keeps the queue', ['offline'], 'failed', [1], [1, 2, 3]],
  ] as const)('%s', async (_, statuses, outcome, posted, left) => {
    queue(1, 2, 3);
    fakeAccount('tok-f');
    let answered = 0;
    const { sent } = fakeHostedService(() => {
      const status = statuses[answered++];
      if (status === 'offline') throw new TypeError('Failed to fetch');
      return status === 204 ? new Response(null, { status }) : Response.json({}, { status });
    });
    expect(await flushFeedback()).toBe(outcome);
    expect(sentSeqs(sent)).toEqual(posted);
    expect(waiting()).toEqual(left);
    for (const request of sent) {
      expect(requestLine(request)).toBe('POST /api/feedback');
      expect(Object.fromEntries(request.headers)).toEqual({ authorization: 'Bearer tok-f', 'content-type': 'application/json' });
    }
  });

  it.each([
    ['with ratings waiting: signed_out, and they stay', [4], 'signed_out', [4]],
    ['with nothing waiting: sent', [], 'sent', []],
  ] as const)('signed out %s', async (_, seqs, outcome, left) => {
    queue(...seqs);
    fakeAccount(null);
    const { fetch } = fakeHostedService();
    expect(await flushFeedback()).toBe(outcome);
    expect(waiting()).toEqual(left);
    expect(fetch).not.toHaveBeenCalled();
  });

  it('a rating given while a flush runs goes out with the same flush', async () => {
    queue(1);
    fakeAccount();
    const first = deferred<Response>();
    const { sent } = fakeHostedService(() => (sent.length === 1 ? first.promise : Response.json({})));
    const flushing = flushFeedback();
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    queue(2);
    first.resolve(Response.json({}));
    expect(await flushing).toBe('sent');
    expect(sentSeqs(sent)).toEqual([1, 2]);
    expect(window.localStorage.getItem(FEEDBACK_QUEUE_KEY)).toBeNull();
  });

  it('a message rated again while its first rating is on the way sends the new rating too', async () => {
    feedbackQueue.add({ runId: 'r', targetSeq: 1, rating: 'up' });
    fakeAccount();
    const first = deferred<Response>();
    const { sent } = fakeHostedService(() => (sent.length === 1 ? first.promise : Response.json({})));
    const flushing = flushFeedback();
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    feedbackQueue.add({ runId: 'r', targetSeq: 1, rating: 'down' });
    first.resolve(Response.json({}));
    expect(await flushing).toBe('sent');
    expect(sent.map((request) => JSON.parse(String(request.init.body)).rating)).toEqual(['up', 'down']);
  });

  it('flushes never overlap: a second waits for the first, then sends what is left', async () => {
    queue(1, 2);
    fakeAccount();
    let inFlight = 0;
    let most = 0;
    const replies: Deferred<Response>[] = [];
    const { sent } = fakeHostedService(() => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      const reply = deferred<Response>();
      replies.push(reply);
      return reply.promise.finally(() => {
        inFlight -= 1;
      });
    });
    const one = flushFeedback();
    const two = sendFeedback({ runId: 'r', targetSeq: 3, rating: 'down' });
    for (let answered = 0; answered < 3; answered += 1) {
      await vi.waitFor(() => expect(replies).toHaveLength(answered + 1));
      replies[answered].resolve(Response.json({}));
    }
    expect(await one).toBe('sent');
    expect(await two).toBe('sent');
    expect(most).toBe(1);
    expect(sentSeqs(sent)).toEqual([1, 2, 3]);
  });
});
