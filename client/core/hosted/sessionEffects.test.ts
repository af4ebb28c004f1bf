import { afterEach, describe, expect, it, vi } from 'vitest';
import { setAccountSession } from '../settings/session';
import { deferred, settled } from '../testing/stubFetch';
import { feedbackQueue } from './feedbackQueue';
import { fakeAccount, fakeHostedService, requestLine } from './hostedTesting';
import { flushOnEverySession } from './sessionEffects';
import { telemetryApi } from './telemetryApi';

afterEach(() => {
  setAccountSession(null);
  window.localStorage.clear();
});

describe('flushOnEverySession', () => {
  it('each session change with a user sends the waiting ratings and the run summaries; a sign-out sends nothing', async () => {
    const account = fakeAccount(null);
    const flush = vi.spyOn(telemetryApi, 'flush').mockResolvedValue();
    const { sent } = fakeHostedService();
    const stop = flushOnEverySession();
    feedbackQueue.add({ runId: 'r', targetSeq: 1 });

    account.notify(null);
    await settled();
    expect([sent.length, flush.mock.calls.length]).toEqual([0, 0]);

    account.notify({ id: 'u1', email: 'a@x.io' });
    await vi.waitFor(() => expect(sent.map(requestLine)).toEqual(['POST /api/feedback']));
    expect(flush).toHaveBeenCalledOnce();
    expect(feedbackQueue.items()).toEqual([]);

    account.notify({ id: 'u1', email: 'a@x.io' });
    await vi.waitFor(() => expect(flush).toHaveBeenCalledTimes(2));

    stop();
    account.notify({ id: 'u1', email: 'a@x.io' });
    await settled();
    expect(flush).toHaveBeenCalledTimes(2);
  });

  it('the run summaries do not wait for the ratings, and failures stay quiet', async () => {
    const account = fakeAccount(null);
    const flush = vi.spyOn(telemetryApi, 'flush').mockRejectedValue(new Error('agent gone'));
    const reply = deferred<Response>();
    const { sent } = fakeHostedService(() => reply.promise);
    feedbackQueue.add({ runId: 'r', targetSeq: 1 });
    const unhandled = vi.fn();
    window.addEventListener('unhandledrejection', unhandled);
    try {
      flushOnEverySession();
      account.notify({ id: 'u1', email: null });
      await vi.waitFor(() => expect(sent).toHaveLength(1));
      expect(flush).toHaveBeenCalledOnce();
      await settled();
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      reply.resolve(Response.json({}));
      window.removeEventListener('unhandledrejection', unhandled);
    }
  });
});
