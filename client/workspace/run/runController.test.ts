import { describe, expect, it, vi } from 'vitest';
import { QueryClient } from '@tanstack/react-query';
import type { RunDetailWire as RunDetail, RunEventWire as RunEvent, RunSummary } from '../../core/agent/api/runTypes';
import { checkedEvent } from '../../core/testing/runEvents';
import { deferred, settled } from '../../core/testing/stubFetch';
import { RunController, type PreparedRun, type RunControllerDeps, type RunStream } from './runController';

class FakeStream implements RunStream {
  readonly listeners = new Map<string, ((message: MessageEvent) => void)[]>();
  closed = false;
  readonly url: string;
  constructor(url: string) {
    this.url = url;
  }
  addEventListener(kind: string, listener: (message: MessageEvent) => void) {
    this.listeners.set(kind, [...(this.listeners.get(kind) ?? []), listener]);
  }
  close() {
    this.closed = true;
  }
  emit(entry: RunEvent, kind = entry.event.type) {
    for (const listener of this.listeners.get(kind) ?? []) listener(new MessageEvent(kind, { data: JSON.stringify(entry) }));
  }
}

const ev = (seq: number, event: RunEvent['event'], runId = 'r1'): RunEvent => ({ runId, seq, ts: 1000 + seq, event });
const summary = (id: string, createdAt: number, state = 'completed', prompt = `prompt ${id}`): RunSummary => ({ id, createdAt, state, prompt });
const prepared = (prompt: string): PreparedRun => ({ request: { prompt, projectId: 'p', engine: 'pi' }, engine: 'pi', template: 't', inCloud: false, services: 0 });

function setup(runs: Record<string, (...args: never[]) => unknown> = {}) {
  const streams: FakeStream[] = [];
  const written: [string, string][] = [];
  const reporter = { runFailed: vi.fn(), collect: vi.fn(async () => {}) };
  const flushTelemetry = vi.fn();
  const analytics = { runStarted: vi.fn(), runFinished: vi.fn() };
  const api = {
    list: vi.fn(async (): Promise<RunSummary[]> => []),
    get: vi.fn(async (id: string): Promise<RunDetail> => ({ id, state: 'completed', events: [] })),
    create: vi.fn(async () => ({ runId: 'new' })),
    approve: vi.fn(async () => ({})),
    steer: vi.fn(async () => ({})),
    cancel: vi.fn(async () => ({})),
    eventsUrl: vi.fn(async (id: string, since = -1) => `http://127.0.0.1:1/runs/${id}/events?since=${since}&token=t`),
    telemetry: vi.fn(async () => ({}) as never),
  };
  Object.assign(api, runs);
  const controller = new RunController('p', (path, content) => written.push([path, content]), {
    runs: api as unknown as RunControllerDeps['runs'],
    queries: new QueryClient(),
    openStream: (url) => {
      const stream = new FakeStream(url);
      streams.push(stream);
      return stream;
    },
    prepare: vi.fn(async (prompt: string) => prepared(prompt)),
    reporter,
    flushTelemetry,
    analytics,
    now: () => 42,
  });
  return { controller, api, streams, written, reporter, flushTelemetry, analytics };
}

describe('folding events', () => {
  it('folds each kind into the run state and keeps no seq twice', async () => {
    const { controller, streams, written, reporter } = setup({
      get: vi.fn(async () => ({ id: 'r1', state: 'running', events: [ev(0, { type: 'run_state', state: 'running' })] })),
    });
    await controller.open('r1');
    const stream = streams[0] as FakeStream;
    expect(stream.url).toContain('since=0');

    stream.emit(ev(1, { type: 'approval_required', toolCallId: 'c1', name: 'bash', risk: 'exec', preview: 'rm -rf build' }));
    stream.emit(ev(2, { type: 'decision_made', toolCallId: 'other', summary: 'unrelated' }));
    expect(controller.getView().pending).toEqual({ toolCallId: 'c1', name: 'bash', risk: 'exec', preview: 'rm -rf build' });
    stream.emit(ev(3, { type: 'decision_made', toolCallId: 'c1', summary: 'harmless 0.93' }));
    expect(controller.getView().pending?.estimate).toBe('harmless 0.93');
    stream.emit(ev(4, { type: 'approval_resolved' }));
    expect(controller.getView().pending).toBeNull();

    stream.emit(ev(5, { type: 'fragment_update', filePath: 'src/App.jsx', code: 'new', before: 'old' }));
    stream.emit(ev(6, { type: 'error', message: 'tool failed' }));
    // a reconnection repeats what was already there
    stream.emit(ev(5, { type: 'fragment_update', filePath: 'src/App.jsx', code: 'new', before: 'old' }));
    stream.emit(ev(1, { type: 'approval_required', toolCallId: 'c1', name: 'bash', risk: 'exec' }));
    expect(written).toEqual([['src/App.jsx', 'new']]);
    expect(reporter.runFailed).toHaveBeenCalledWith('tool failed');
    expect(controller.getView().events.map((e) => e.seq)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(controller.getView().pending).toBeNull();
  });

  it('a terminal run_state closes the stream, refetches the list and asks for uploads', async () => {
    const { controller, api, streams, reporter, flushTelemetry, analytics } = setup({
      get: vi.fn(async () => ({ id: 'r1', state: 'running', events: [] })),
    });
    await controller.open('r1');
    const stream = streams[0] as FakeStream;
    expect(stream.url).toContain('since=-1');
    stream.emit(ev(0, { type: 'run_state', state: 'completed' }));
    expect(stream.closed).toBe(true);
    expect(controller.getView()).toMatchObject({ state: 'completed', running: false });
    expect(api.list).toHaveBeenCalledWith('p');
    expect(flushTelemetry).toHaveBeenCalledOnce();
    expect(reporter.collect).toHaveBeenCalledOnce();
    expect(analytics.runFinished).toHaveBeenCalledWith('completed', 'p', expect.any(Function));
  });

  it('ignores kinds it does not know and messages without text data', async () => {
    const { controller, streams } = setup({ get: vi.fn(async () => ({ id: 'r1', state: 'running', events: [] })) });
    await controller.open('r1');
    const stream = streams[0] as FakeStream;
    stream.emit(ev(0, { type: 'mystery' }));
    expect(stream.listeners.has('mystery')).toBe(false);
    expect(stream.listeners.size).toBe(23);
    expect(controller.getView().events).toHaveLength(0);
  });
});

describe('opening a run', () => {
  it.each([
    ['a finished run ending in an approval request shows none and opens no stream', 'completed', [ev(0, { type: 'approval_required', toolCallId: 'a', name: 'n', risk: 'r' })], null, 0],
    ['a running run whose newest approval event is resolved shows none', 'running', [ev(0, { type: 'approval_required', toolCallId: 'a', name: 'n', risk: 'r' }), ev(1, { type: 'approval_resolved' })], null, 1],
    [
      'a running run waiting for approval shows it with the newest matching estimate',
      'running',
      [
        ev(0, { type: 'decision_made', toolCallId: 'a', summary: 'old guess' }),
        ev(1, { type: 'approval_required', toolCallId: 'a', name: 'write', risk: 'write', preview: 'p' }),
        ev(2, { type: 'decision_made', toolCallId: 'b', summary: 'other call' }),
        ev(3, { type: 'decision_made', toolCallId: 'a', summary: 'new guess' }),
      ],
      { toolCallId: 'a', name: 'write', risk: 'write', preview: 'p', estimate: 'new guess' },
      1,
    ],
  ])('%s', async (_name, state, events, pending, streamCount) => {
    const { controller, streams } = setup({ get: vi.fn(async () => ({ id: 'r1', state, events })) });
    await controller.open('r1');
    expect(controller.getView().pending).toEqual(pending);
    expect(streams).toHaveLength(streamCount);
    expect(controller.getView().liveFrom).toBe(events.at(-1)?.seq ?? -1);
  });

  it('a slow fetch of a run chosen earlier never overwrites the run chosen later', async () => {
    const slow = deferred<RunDetail>();
    const { controller, streams } = setup({
      get: vi.fn((id: string) => (id === 'old' ? slow.promise : Promise.resolve({ id, state: 'running', events: [ev(0, { type: 'text', text: 'new' }, id)] }))),
    });
    const first = controller.open('old');
    await controller.open('latest');
    slow.resolve({ id: 'old', state: 'running', events: [ev(0, { type: 'text', text: 'old' }, 'old'), ev(1, { type: 'text', text: 'old' }, 'old')] });
    await first;
    expect(controller.getView().runId).toBe('latest');
    expect(controller.getView().events).toHaveLength(1);
    expect(streams.map((s) => s.url)).toEqual([expect.stringContaining('/runs/latest/')]);
  });

  it('a finished run opened again shows from the cache at once, and takes what the fetch brings more', async () => {
    const first = [ev(0, { type: 'text', text: 'made a cube' }, 'done'), ev(1, { type: 'run_state', state: 'completed' }, 'done')];
    let stored = first;
    const refetch = deferred<RunDetail>();
    const get = vi.fn(async (id: string): Promise<RunDetail> => ({ id, state: 'completed', events: stored }));
    const { controller } = setup({ get });
    await controller.open('done');
    await controller.open('other');
    get.mockImplementationOnce(() => refetch.promise);
    const reopening = controller.open('done');
    await settled();
    expect(controller.getView().runId).toBe('done');
    expect(controller.getView().events).toHaveLength(2);
    const epoch = controller.getView().epoch;
    stored = [...first, ev(2, { type: 'feedback', targetSeq: 0, rating: 'up' }, 'done')];
    refetch.resolve({ id: 'done', state: 'completed', events: stored });
    await reopening;
    expect(controller.getView().events).toHaveLength(3);
    expect(controller.getView().epoch).toBeGreaterThan(epoch);

    // The same run again with nothing new keeps the view it showed from the cache.
    await controller.open('other');
    await controller.open('done');
    const shown = controller.getView();
    await controller.open('done');
    expect(controller.getView().epoch).toBe(shown.epoch + 1);
    expect(controller.getView().events).toHaveLength(3);
  });

  it('messages of a stream opened before a later open are dropped', async () => {
    const { controller, streams } = setup({
      get: vi.fn(async (id: string) => ({ id, state: 'running', events: [] })),
    });
    await controller.open('a');
    const old = streams[0] as FakeStream;
    const pending = controller.open('b');
    old.emit(ev(0, { type: 'text', text: 'late' }, 'a'));
    await pending;
    expect(controller.getView().runId).toBe('b');
    expect(controller.getView().events).toHaveLength(0);
    expect(old.closed).toBe(true);
  });

  it('entering opens the newest run; a failing list means no runs', async () => {
    const { controller, api } = setup({ list: vi.fn(async () => [summary('a', 1), summary('c', 3), summary('b', 2)]) });
    await controller.enter();
    expect(api.get).toHaveBeenCalledWith('c');
    const empty = setup({ list: vi.fn(async () => Promise.reject(new Error('down'))) });
    await empty.controller.enter();
    expect(empty.api.get).not.toHaveBeenCalled();
    expect(empty.controller.getView().runId).toBeNull();
  });

  it('nothing happens when the page is left before the list arrives', async () => {
    const list = deferred<RunSummary[]>();
    const { controller, api } = setup({ list: vi.fn(() => list.promise) });
    const entering = controller.enter();
    controller.dispose();
    list.resolve([summary('a', 1)]);
    await entering;
    expect(api.get).not.toHaveBeenCalled();
  });
});

describe('starting a run', () => {
  it('empties the panel at once, closes the old stream, and follows the new run from its start', async () => {
    const created = deferred<{ runId: string }>();
    const { controller, streams, api, analytics } = setup({
      get: vi.fn(async (id: string) => ({ id, state: 'running', events: [ev(0, { type: 'text', text: 'old' }, id)] })),
      create: vi.fn(() => created.promise),
    });
    await controller.open('old');
    const starting = controller.start('make it blue', { path: 'a.js', fromLine: 1, toLine: 2, text: 'x' });
    expect(streams[0]?.closed).toBe(true);
    expect(controller.getView()).toMatchObject({ runId: null, state: 'queued', events: [], pending: null, running: true, liveFrom: -1 });
    created.resolve({ runId: 'new' });
    await starting;
    expect(api.create).toHaveBeenCalledWith(prepared('make it blue').request);
    expect(analytics.runStarted).toHaveBeenCalledWith(prepared('make it blue'), 'p');
    expect(controller.getView().runId).toBe('new');
    expect(streams[1]?.url).toContain('/runs/new/events?since=-1');
  });

  it('a failed creation shows one error event, reports it, and gives back the text held meanwhile', async () => {
    const created = deferred<{ runId: string }>();
    const { controller, reporter, api } = setup({ create: vi.fn(() => created.promise) });
    const starting = controller.start('go', null);
    await settled();
    controller.steer('also add a floor');
    expect(controller.getView().held).toEqual(['also add a floor']);
    created.reject(new Error('No AI account is set up.'));
    await starting;
    expect(controller.getView()).toMatchObject({
      state: 'failed',
      running: false,
      returned: { text: 'also add a floor' },
      held: [],
      events: [{ runId: '', seq: 0, ts: 42, event: { type: 'error', message: 'No AI account is set up.' } }],
    });
    expect(reporter.runFailed).toHaveBeenCalledWith('No AI account is set up.');
    expect(api.steer).not.toHaveBeenCalled();
  });

  it('text sent while the run is being created steers it once it exists', async () => {
    const created = deferred<{ runId: string }>();
    const { controller, api } = setup({ create: vi.fn(() => created.promise) });
    const starting = controller.start('go', null);
    controller.steer('first');
    controller.steer('second');
    created.resolve({ runId: 'r9' });
    await starting;
    expect(api.steer.mock.calls).toEqual([['r9', 'first'], ['r9', 'second']]);
    expect(controller.getView().held).toEqual([]);
  });

  it('a reply for an older start that arrives late is ignored', async () => {
    const first = deferred<{ runId: string }>();
    const { controller, streams } = setup({
      create: vi.fn().mockImplementationOnce(() => first.promise).mockImplementationOnce(async () => ({ runId: 'second' })),
    });
    const starting = controller.start('one', null);
    await settled(); // the first request is out
    await controller.start('two', null);
    first.resolve({ runId: 'first' });
    await starting;
    expect(controller.getView().runId).toBe('second');
    expect(streams.map((s) => s.url)).toEqual([expect.stringContaining('/runs/second/')]);
  });
});

describe('commands', () => {
  it('send nothing without a run id and change no local state', async () => {
    const { controller, api, streams } = setup({ get: vi.fn(async () => ({ id: 'r1', state: 'running', events: [] })) });
    controller.approve(true);
    controller.steer('x');
    controller.cancel();
    expect(api.approve).not.toHaveBeenCalled();
    expect(api.steer).not.toHaveBeenCalled();
    expect(api.cancel).not.toHaveBeenCalled();
    await controller.open('r1');
    controller.approve(true);
    expect(api.approve).not.toHaveBeenCalled();
    (streams[0] as FakeStream).emit(ev(0, { type: 'approval_required', toolCallId: 'c', name: 'n', risk: 'r' }));
    controller.approve(false);
    controller.steer('more');
    controller.cancel();
    expect(api.approve).toHaveBeenCalledWith('r1', 'c', false);
    expect(api.steer).toHaveBeenCalledWith('r1', 'more');
    expect(api.cancel).toHaveBeenCalledWith('r1');
    expect(controller.getView().pending?.toolCallId).toBe('c');
  });
});

describe('earlier runs', () => {
  it('shows the 8 most recent finished runs before the current one, oldest first, and counts the rest', async () => {
    const history = [
      summary('current', 100, 'running'),
      summary('later', 200),
      ...Array.from({ length: 10 }, (_, at) => summary(`e${at}`, 90 - at)),
      summary('stuck', 95, 'running'),
    ];
    const { controller, api } = setup({
      list: vi.fn(async () => history),
      get: vi.fn(async (id: string) => ({ id, state: id === 'current' ? 'running' : 'completed', events: [ev(0, { type: 'text', text: id }, id)] })),
    });
    await controller.enter();
    await controller.open('current');
    await settled();
    const view = controller.getView();
    expect(view.earlier.map((run) => run.id)).toEqual(['e7', 'e6', 'e5', 'e4', 'e3', 'e2', 'e1', 'e0']);
    expect(view.olderHidden).toBe(3); // e8, e9 and the running one
    expect(view.prompt).toBe('prompt current');
    const fetches = api.get.mock.calls.filter(([id]) => id === 'e0').length;
    controller.record(checkedEvent(ev(1, { type: 'text', text: 'more' }, 'current')));
    await settled();
    expect(api.get.mock.calls.filter(([id]) => id === 'e0')).toHaveLength(fetches);
    controller.refreshRun('e0');
    await settled();
    expect(api.get.mock.calls.filter(([id]) => id === 'e0')).toHaveLength(fetches + 1);
  });
});
