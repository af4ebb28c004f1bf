import { afterEach, describe, expect, it, vi } from 'vitest';
import { setAccountSession } from '../settings/session';
import { ASSIGNMENT_TIMEOUT_MS, hostedApi } from './hostedApi';
import { fakeAccount, fakeHostedService, requestLine } from './hostedTesting';
import { telemetryApi } from './telemetryApi';

afterEach(() => {
  setAccountSession(null);
  window.localStorage.clear();
  vi.useRealTimers();
});

describe('hostedApi.assignment', () => {
  it.each([
    ['a full assignment', { experiment: 'e1', arm: 'b', variant: 'v2', prompts: { system: 'x' } }, { experiment: 'e1', arm: 'b', variant: 'v2', prompts: { system: 'x' } }],
    ['variant and prompts only when given', { experiment: 'e1', arm: 'a' }, { experiment: 'e1', arm: 'a' }],
    ['no arm', { experiment: 'e1', variant: 'v2' }, null],
    ['no experiment', { arm: 'a' }, null],
    ['nothing assigned', {}, null],
  ] as const)('%s', async (_, reply, expected) => {
    fakeAccount();
    fakeHostedService(() => Response.json(reply));
    expect(await hostedApi.assignment('claude', 'vr-room')).toEqual(expected);
  });

  it('asks with the engine, and the template when there is one, encoded', async () => {
    fakeAccount();
    const { sent } = fakeHostedService(() => Response.json({}));
    await hostedApi.assignment('open ai', 'a&b');
    await hostedApi.assignment('claude');
    expect(sent.map(requestLine)).toEqual([
      'GET /api/experiments/assignment?engine=open%20ai&template=a%26b',
      'GET /api/experiments/assignment?engine=claude',
    ]);
  });

  it.each([
    ['the switch is off', 'tok', false],
    ['nobody is signed in', null, true],
  ] as const)('yields null without a request when %s', async (_, token, on) => {
    fakeAccount(token);
    telemetryApi.set(on);
    const { fetch } = fakeHostedService();
    expect(await hostedApi.assignment('claude')).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  it('gives up after its time-out and yields null', async () => {
    vi.useFakeTimers();
    fakeAccount();
    let aborted = false;
    fakeHostedService(
      (request) =>
        new Promise<Response>((_, reject) =>
          request.init.signal?.addEventListener('abort', () => {
            aborted = true;
            reject(new DOMException('aborted', 'AbortError'));
          }),
        ),
    );
    const asked = hostedApi.assignment('claude');
    await vi.advanceTimersByTimeAsync(ASSIGNMENT_TIMEOUT_MS - 1);
    expect(aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await asked).toBeNull();
    expect(aborted).toBe(true);
  });

  it('a failing service yields null', async () => {
    fakeAccount();
    fakeHostedService(() => Response.json({ error: 'down' }, { status: 503 }));
    expect(await hostedApi.assignment('claude')).toBeNull();
  });
});
