import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it, vi } from 'vitest';
import { agentKeys } from '../../core/agent/api/keys';
import type { RunEvent, RunEventWire } from '../../core/agent/api/runTypes';
import { checkedEvent, type LooseEvent } from '../../core/testing/runEvents';
import { AppendLog } from './appendLog';
import { RunController, type RunControllerDeps, type RunStream, type RunView } from './runController';
import type { PendingApproval } from './runEvents';
import { emptyFold, foldEvent, foldEvents, openedFold } from './runFold';

const wire = (seq: number, event: LooseEvent): RunEventWire => ({ runId: 'r1', seq, ts: seq, event });
const ev = (seq: number, event: LooseEvent): RunEvent => checkedEvent(wire(seq, event));

const required = (id: string, seq: number) => ev(seq, { type: 'approval_required', toolCallId: id, name: `tool ${id}`, risk: 'exec', preview: `do ${id}` });
const resolved = (seq: number) => ev(seq, { type: 'approval_resolved' });
const decided = (id: string, seq: number) => ev(seq, { type: 'decision_made', toolCallId: id, summary: `guess ${seq}`, point: 'approval_risk', provider: 'p' });

/** What opening a run shows as its pending approval, read straight off the log from its newest end. */
function pendingByScan(events: readonly RunEvent[], running: boolean): PendingApproval | null {
  if (!running) return null;
  const newest = [...events].reverse().find(({ event }) => event.type === 'approval_required' || event.type === 'approval_resolved');
  if (newest?.event.type !== 'approval_required') return null;
  const { toolCallId, name, risk, preview } = newest.event;
  const decision = [...events].reverse().find(({ event }) => event.type === 'decision_made' && event.toolCallId === toolCallId);
  const estimate = decision?.event.type === 'decision_made' ? decision.event.summary : undefined;
  return { toolCallId, name, risk, ...(preview !== undefined ? { preview } : {}), ...(estimate !== undefined ? { estimate } : {}) };
}

/** Every log of up to four approval events over two tool calls. */
function approvalLogs(): RunEvent[][] {
  const steps = [(seq: number) => required('a', seq), (seq: number) => required('b', seq), resolved, (seq: number) => decided('a', seq), (seq: number) => decided('b', seq)];
  const logs: RunEvent[][] = [[]];
  for (let length = 1; length <= 4; length += 1) {
    const grow = (prefix: RunEvent[]) => {
      if (prefix.length === length) logs.push(prefix);
      else for (const step of steps) grow([...prefix, step(prefix.length)]);
    };
    grow([]);
  }
  return logs;
}

describe('the run fold', () => {
  it('gives an opened run the pending approval its log shows, running or finished', () => {
    const logs = approvalLogs();
    expect(logs.length).toBeGreaterThan(700);
    for (const log of logs) {
      for (const state of ['running', 'completed']) {
        expect({ log: log.map(({ event }) => event), state, pending: openedFold(state, log).pending }).toEqual({
          log: log.map(({ event }) => event),
          state,
          pending: pendingByScan(log, state === 'running'),
        });
      }
    }
  });

  it('keeps every part the event leaves alone, and the whole fold for a repeated seq', () => {
    const start = foldEvents(emptyFold(), [ev(0, { type: 'usage', usage: { costUsd: 1 } }), ev(1, { type: 'text', text: 'hi' }), required('a', 2)]);
    const next = foldEvent(start, ev(3, { type: 'tool_call', name: 'read', args: {} }));
    expect(next).not.toBe(start);
    expect(next.usage).toBe(start.usage);
    expect(next.context).toBe(start.context);
    expect(next.ratings).toBe(start.ratings);
    expect(next.pending).toBe(start.pending);
    expect(next.rows).not.toBe(start.rows);
    expect(foldEvent(next, ev(1, { type: 'text', text: 'again' }))).toBe(next);
    // out of order, a repeat is still found
    const shuffled = foldEvents(emptyFold(), [ev(5, { type: 'text' }), ev(2, { type: 'text' }), ev(9, { type: 'text' })]);
    expect(foldEvent(shuffled, ev(2, { type: 'text' }))).toBe(shuffled);
    expect(foldEvent(shuffled, ev(3, { type: 'text' })).events.length).toBe(4);
  });

  it('never shows an older fold an event folded into a later one', () => {
    const base = foldEvents(emptyFold(), [ev(0, { type: 'text', text: 'a' })]);
    const one = foldEvent(base, ev(1, { type: 'text', text: 'one' }));
    const other = foldEvent(base, ev(1, { type: 'error', message: 'other' }));
    expect(base.events.toArray().map((e) => e.seq)).toEqual([0]);
    expect(one.events.toArray().map((e) => e.event.type)).toEqual(['text', 'text']);
    expect(other.events.toArray().map((e) => e.event.type)).toEqual(['text', 'error']);
    expect(base.rows.items.length).toBe(1);
    const log = AppendLog.of([1, 2]);
    expect([log.append(3).toArray(), log.append(4).toArray(), log.toArray(), log.at(-1)]).toEqual([[1, 2, 3], [1, 2, 4], [1, 2], 2]);
  });
});

class Stream implements RunStream {
  readonly listeners = new Map<string, (message: MessageEvent) => void>();
  addEventListener(kind: string, listener: (message: MessageEvent) => void) {
    this.listeners.set(kind, listener);
  }
  close() {}
  send(kind: string, data: string) {
    this.listeners.get(kind)?.(new MessageEvent(kind, { data }));
  }
  emit(entry: RunEventWire) {
    this.send(entry.event.type, JSON.stringify(entry));
  }
}

function controllerWith(state: string, events: readonly RunEventWire[]) {
  const streams: Stream[] = [];
  const frames: (() => void)[] = [];
  const unhandled = vi.fn();
  const queries = new QueryClient();
  const runs = {
    list: vi.fn(async () => [{ id: 'r1', createdAt: 1, state, prompt: 'p' }]),
    get: vi.fn(async (id: string) => ({ id, state, events })),
    eventsUrl: vi.fn(async () => 'http://127.0.0.1:1/events'),
    create: vi.fn(),
    approve: vi.fn(),
    steer: vi.fn(),
    cancel: vi.fn(),
    telemetry: vi.fn(),
  };
  const controller = new RunController('p', () => {}, {
    runs: runs as unknown as RunControllerDeps['runs'],
    queries,
    openStream: () => {
      const stream = new Stream();
      streams.push(stream);
      return stream;
    },
    prepare: vi.fn(),
    reporter: { runFailed: vi.fn(), collect: vi.fn(async () => {}) },
    frame: (work) => {
      frames.push(work);
      return () => frames.splice(frames.indexOf(work), 1);
    },
    unhandled,
  });
  const runFrame = () => frames.splice(0).forEach((work) => work());
  return { controller, streams, runs, queries, unhandled, runFrame, frames };
}

/** What the panel shows of a view, parts compared by value. */
const shown = (view: RunView) => ({
  state: view.state,
  events: view.events,
  pending: view.pending,
  rows: [...view.fold.rows.items.toArray(), view.fold.rows.open],
  usage: view.fold.usage,
  context: view.fold.context,
  ratings: view.fold.ratings,
  edits: view.fold.edits,
});

describe('opening a run and following it live', () => {
  const log: RunEventWire[] = [
    wire(0, { type: 'run_state', state: 'running' }),
    wire(1, { type: 'context', pieces: [{ id: 'a', source: 'user', label: 'A', tokens: 3, reason: 'r' }], promptHash: 'h' }),
    wire(2, { type: 'thinking_delta', delta: 'Let me ' }),
    wire(3, { type: 'usage', usage: { costUsd: 0.01, input: 5, cacheRead: 5 } }),
    wire(4, { type: 'thinking_delta', delta: 'see.' }),
    wire(5, { type: 'decision_made', toolCallId: 'c2', summary: 'risky 0.7', point: 'approval_risk', provider: 'p' }),
    wire(6, { type: 'tool_call', name: 'bash', args: { command: 'ls' } }),
    wire(7, { type: 'approval_required', toolCallId: 'c1', name: 'bash', risk: 'exec' }),
    wire(8, { type: 'approval_resolved' }),
    wire(9, { type: 'fragment_update', filePath: 'a.js', code: 'x', before: null }),
    wire(10, { type: 'text', text: 'Done.' }),
    wire(11, { type: 'feedback', targetSeq: 10, rating: 'up' }),
    wire(12, { type: 'approval_required', toolCallId: 'c2', name: 'write', risk: 'write', preview: 'p' }),
    wire(13, { type: 'decision_made', toolCallId: 'c2', summary: 'harmless 0.9', point: 'approval_risk', provider: 'p' }),
    wire(14, { type: 'thinking_delta', delta: 'Waiting' }),
  ];

  it('opening a running run shows what streaming the same events from its start shows', async () => {
    const opened = controllerWith('running', log);
    await opened.controller.open('r1');

    const live = controllerWith('running', []);
    await live.controller.open('r1');
    for (const entry of log) live.streams[0]?.emit(entry);

    expect(shown(live.controller.getView())).toEqual(shown(opened.controller.getView()));
    expect(opened.controller.getView().pending).toEqual({ toolCallId: 'c2', name: 'write', risk: 'write', preview: 'p', estimate: 'harmless 0.9' });
  });

  it('publishes one view a frame however many events arrive, a new object only after a change', async () => {
    const { controller, streams, runFrame, frames } = controllerWith('running', []);
    const published = vi.fn();
    controller.subscribe(published);
    await controller.open('r1');
    runFrame();
    expect(published).toHaveBeenCalledTimes(1);
    const first = controller.getSnapshot();

    for (let seq = 0; seq < 40; seq += 1) streams[0]?.emit(wire(seq, { type: 'text', text: `m${seq}` }));
    expect(published).toHaveBeenCalledTimes(1);
    expect(controller.getSnapshot()).toBe(first);
    expect(frames).toHaveLength(1);
    runFrame();
    expect(published).toHaveBeenCalledTimes(2);
    const second = controller.getSnapshot();
    expect(second.events).toHaveLength(40);
    expect(second.burst).toBe(true);
    expect(first.events).toHaveLength(0);

    // repeats change nothing and publish nothing
    streams[0]?.emit(wire(3, { type: 'text', text: 'm3' }));
    expect(frames).toHaveLength(0);
    expect(controller.getSnapshot()).toBe(second);
  });

  it('drops stream data that cannot be read and hands the reason to the global error handling', async () => {
    const { controller, streams, unhandled } = controllerWith('running', []);
    await controller.open('r1');
    const stream = streams[0] as Stream;
    stream.send('text', '{not json');
    stream.emit(wire(0, { type: 'text', text: 7 }));
    stream.emit(wire(1, { type: 'text', text: 'fine' }));
    expect(unhandled).toHaveBeenCalledTimes(2);
    expect(unhandled.mock.calls[0]?.[0]).toBeInstanceOf(SyntaxError);
    expect(controller.getView().events.map((entry) => entry.seq)).toEqual([1]);
  });

  it('keeps the run list and the runs fetched whole in the query cache, and reading starts no fetch', async () => {
    const { controller, runs, queries, unhandled } = controllerWith('completed', [wire(0, { type: 'text', text: 'ok' }), wire(1, { type: 'text', text: 5 })]);
    await controller.enter();
    expect(queries.getQueryData(agentKeys.runs('p'))).toEqual([{ id: 'r1', createdAt: 1, state: 'completed', prompt: 'p' }]);
    expect(queries.getQueryData<{ events: RunEvent[] }>(agentKeys.run('r1'))?.events.map((entry) => entry.seq)).toEqual([0]);
    expect(unhandled).toHaveBeenCalledTimes(1);
    const calls = runs.get.mock.calls.length + runs.list.mock.calls.length;
    for (let read = 0; read < 5; read += 1) {
      controller.getView();
      controller.getSnapshot();
    }
    expect(runs.get.mock.calls.length + runs.list.mock.calls.length).toBe(calls);
  });
});
