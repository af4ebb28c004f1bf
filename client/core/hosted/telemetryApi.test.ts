import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RunSummary } from '../agent/api/runTypes';
import { setAccountSession } from '../settings/session';
import { deferred } from '../testing/stubFetch';
import { fakeAccount, fakeHostedService, requestLine } from './hostedTesting';
import { SENT_RUNS_KEY, telemetryApi, TELEMETRY_WINDOW_MS, type TelemetrySources } from './telemetryApi';

afterEach(() => {
  setAccountSession(null);
  window.localStorage.clear();
});

const NOW = 1_800_000_000_000;
const DAY = 24 * 60 * 60 * 1000;

const run = (id: string, state: string, ageMs: number): RunSummary =>
  ({ id, state, createdAt: NOW - ageMs, prompt: '' }) as RunSummary;

/** An agent service listing `list`, whose run summaries are `{run: id}` unless `broken` names the run. */
function agentRuns(list: RunSummary[], broken: string[] = []) {
  const asked: string[] = [];
  const sources: TelemetrySources = {
    runs: {
      list: vi.fn(async () => list),
      telemetry: vi.fn(async (id: string) => {
        asked.push(id);
        if (broken.includes(id)) throw new Error('gone');
        return { run: id } as never;
      }),
    },
    now: () => NOW,
  };
  return { sources, asked };
}

const uploaded = (sent: { init: RequestInit }[]) => sent.map((request) => JSON.parse(String(request.init.body)).run);
const sentRuns = () => JSON.parse(window.localStorage.getItem(SENT_RUNS_KEY) ?? '[]');

describe('telemetryApi.send', () => {
  // What the service said, and whether the summary then counts as delivered.
  it.each([
    ['accepted', () => Response.json({}), true],
    ['a bare 400', () => new Response('', { status: 400 }), true],
    ['a field invalid', () => Response.json({ error: 'Field durationMs is INVALID' }, { status: 422 }), true],
    ['a field required', () => Response.json({ error: 'engine required' }, { status: 409 }), true],
    ['a server fault', () => Response.json({ error: 'database down' }, { status: 500 }), false],
    ['unauthorised', () => new Response('', { status: 401 }), false],
  ] as const)('%s → %s', async (_, reply, delivered) => {
    fakeAccount();
    const { sent } = fakeHostedService(reply);
    expect(await telemetryApi.send({ engine: 'claude' })).toBe(delivered);
    expect(requestLine(sent[0])).toBe('POST /api/telemetry');
    expect(JSON.parse(String(sent[0].init.body))).toEqual({ engine: 'claude', appVersion: '0.15.4' });
  });

  it('signed out, nothing is sent and the run stays unsent', async () => {
    fakeAccount(null);
    const { fetch } = fakeHostedService();
    expect(await telemetryApi.send({})).toBe(false);
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe('telemetryApi.flush', () => {
  it('uploads the last 25 of 30 eligible runs, and the others on a later flush', async () => {
    fakeAccount();
    const runs = Array.from({ length: 30 }, (_, n) => run(`r${n}`, 'completed', (30 - n) * 60_000));
    const { sources } = agentRuns(runs);
    const { sent } = fakeHostedService();
    await telemetryApi.flush(sources);
    expect(uploaded(sent)).toEqual(runs.slice(5).map((r) => r.id));
    expect(sentRuns()).toEqual(runs.slice(5).map((r) => r.id));
    await telemetryApi.flush(sources);
    expect(uploaded(sent).slice(25)).toEqual(['r0', 'r1', 'r2', 'r3', 'r4']);
  });

  it('offers only finished runs of the last 30 days not sent before, and skips a summary it cannot read', async () => {
    fakeAccount();
    window.localStorage.setItem(SENT_RUNS_KEY, JSON.stringify(['done-before']));
    const { sources, asked } = agentRuns(
      [
        run('too-old', 'completed', TELEMETRY_WINDOW_MS + 1),
        run('done-before', 'completed', DAY),
        run('running', 'running', DAY),
        run('waiting', 'awaiting_approval', DAY),
        run('failed', 'failed', DAY),
        run('unreadable', 'completed', DAY),
        run('cancelled', 'cancelled', DAY),
        run('completed', 'completed', TELEMETRY_WINDOW_MS - 1),
      ],
      ['unreadable'],
    );
    const { sent } = fakeHostedService();
    await telemetryApi.flush(sources);
    expect(asked).toEqual(['failed', 'unreadable', 'cancelled', 'completed']);
    expect(uploaded(sent)).toEqual(['failed', 'cancelled', 'completed']);
    expect(sentRuns()).toEqual(['done-before', 'failed', 'cancelled', 'completed']);
  });

  it('a summary refused as invalid is never offered again; one that failed is', async () => {
    fakeAccount();
    const { sources } = agentRuns([run('bad', 'completed', DAY), run('unlucky', 'failed', DAY)]);
    const { sent } = fakeHostedService((request) =>
      JSON.parse(String(request.init.body)).run === 'bad'
        ? Response.json({ error: 'invalid summary' }, { status: 422 })
        : Response.json({ error: 'try later' }, { status: 503 }),
    );
    await telemetryApi.flush(sources);
    expect(sentRuns()).toEqual(['bad']);
    await telemetryApi.flush(sources);
    expect(uploaded(sent)).toEqual(['bad', 'unlucky', 'unlucky']);
  });

  it('keeps the last 500 sent runs', async () => {
    fakeAccount();
    window.localStorage.setItem(SENT_RUNS_KEY, JSON.stringify(Array.from({ length: 500 }, (_, n) => `old${n}`)));
    fakeHostedService();
    await telemetryApi.flush(agentRuns([run('new', 'completed', DAY)]).sources);
    const kept = sentRuns();
    expect(kept).toHaveLength(500);
    expect([kept[0], kept.at(-1)]).toEqual(['old1', 'new']);
  });

  it.each([
    ['the switch is off', 'tok', false],
    ['nobody is signed in', null, true],
  ] as const)('sends nothing and asks the agent nothing when %s', async (_, token, on) => {
    fakeAccount(token);
    telemetryApi.set(on);
    const { sources } = agentRuns([run('r', 'completed', DAY)]);
    const { fetch } = fakeHostedService();
    await telemetryApi.flush(sources);
    expect(sources.runs.list).not.toHaveBeenCalled();
    expect(fetch).not.toHaveBeenCalled();
  });

  it('one flush at a time: a call while one runs shares it', async () => {
    fakeAccount();
    const listed = deferred<RunSummary[]>();
    const { sources } = agentRuns([]);
    vi.mocked(sources.runs.list).mockReturnValueOnce(listed.promise);
    const { sent } = fakeHostedService();
    const first = telemetryApi.flush(sources);
    const second = telemetryApi.flush(sources);
    expect(second).toBe(first);
    listed.resolve([run('r', 'completed', DAY)]);
    await Promise.all([first, second]);
    expect(sources.runs.list).toHaveBeenCalledOnce();
    expect(uploaded(sent)).toEqual(['r']);
  });

  it('a failing run list ends the flush quietly', async () => {
    fakeAccount();
    const { sources } = agentRuns([]);
    vi.mocked(sources.runs.list).mockRejectedValueOnce(new Error('agent gone'));
    fakeHostedService();
    await expect(telemetryApi.flush(sources)).resolves.toBeUndefined();
  });
});
