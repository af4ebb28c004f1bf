import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { agentConnection } from '../../core/agent/agentConnection';
import type { RunEventWire as RunEvent } from '../../core/agent/api/runTypes';
import { stubFetch, type SentRequest } from '../../core/testing/stubFetch';
import type { CodeSelection, WorkspaceWiring } from '../workspaceWiring';
import { RunController, type RunStream } from './runController';
import { RunPanel } from './runPanel';
import { BURST_EVENTS } from './useRunView';

vi.mock('../../core/errors/errorReporter', () => ({ errorReporter: { runFailed: vi.fn(), collect: vi.fn(async () => {}) } }));

const ev = (seq: number, event: RunEvent['event']): RunEvent => ({ runId: 'r1', seq, ts: seq, event });

class Stream implements RunStream {
  readonly handlers = new Map<string, (message: MessageEvent) => void>();
  addEventListener(kind: string, listener: (message: MessageEvent) => void) {
    this.handlers.set(kind, listener);
  }
  close() {}
  emit(entry: RunEvent) {
    this.handlers.get(entry.event.type)?.(new MessageEvent(entry.event.type, { data: JSON.stringify(entry) }));
  }
}

function wiringWith(selection: CodeSelection | null = null) {
  return {
    projectId: 'p',
    installing: false,
    inCloud: false,
    codeSelection: selection,
    clearCodeSelection: vi.fn(),
    fileWritten: vi.fn(),
    filesReverted: vi.fn(),
    setReplaySnapshot: vi.fn(),
    openCompare: vi.fn(),
    openFile: vi.fn(),
  } satisfies WorkspaceWiring;
}

interface Scenario {
  readonly state: string;
  readonly events: RunEvent[];
  readonly reply?: (request: SentRequest) => Response | undefined;
  readonly selection?: CodeSelection | null;
}

async function renderPanel({ state, events, reply, selection = null }: Scenario) {
  const { sent } = stubFetch((request) => reply?.(request) ?? Response.json({}));
  const stream = new Stream();
  const runs = {
    list: vi.fn(async () => [{ id: 'r1', createdAt: 1, state, prompt: 'make a cube' }]),
    get: vi.fn(async () => ({ id: 'r1', state, events })),
    create: vi.fn(async () => ({ runId: 'r2' })),
    approve: vi.fn(async () => ({})),
    steer: vi.fn(async () => ({})),
    cancel: vi.fn(async () => ({})),
    eventsUrl: vi.fn(async () => 'http://127.0.0.1:1/events'),
    telemetry: vi.fn(),
  };
  const start = vi.fn(async () => {});
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const controller = new RunController('p', () => {}, {
    runs: runs as never,
    queries: client,
    openStream: () => stream,
    prepare: vi.fn(),
    reporter: { runFailed: vi.fn(), collect: vi.fn(async () => {}) },
  });
  const wiring = wiringWith(selection);
  await act(async () => controller.enter());
  vi.spyOn(controller, 'start').mockImplementation(start);
  render(
    <QueryClientProvider client={client}>
      <RunPanel controller={controller} wiring={wiring} />
    </QueryClientProvider>,
  );
  return { controller, wiring, stream, runs, sent, start };
}

// jsdom lays nothing out: give the transcript's scroller a size so that the list shows its rows.
const SIDES = ['clientHeight', 'clientWidth'] as const;
beforeAll(() => {
  for (const side of SIDES) Object.defineProperty(HTMLElement.prototype, side, { configurable: true, get: () => 800 });
});

afterAll(() => {
  for (const side of SIDES) delete (HTMLElement.prototype as unknown as Record<string, unknown>)[side];
});

beforeEach(() => {
  agentConnection.announce({ port: 1, token: 't' });
  window.localStorage.clear();
});

describe('the transcript', () => {
  it('scrubbing shows the files as they were and hides the approval card; Live brings both back', async () => {
    const { wiring } = await renderPanel({
      state: 'running',
      events: [
        ev(0, { type: 'fragment_update', filePath: 'src/App.jsx', code: 'blue', before: 'red' }),
        ev(1, { type: 'text', text: 'Made it blue.' }),
        ev(2, { type: 'fragment_update', filePath: 'src/App.jsx', code: 'green', before: 'blue' }),
        ev(3, { type: 'approval_required', toolCallId: 'c', name: 'bash', risk: 'exec', preview: 'npm i three' }),
      ],
    });
    expect(await screen.findByRole('group', { name: 'Approval' })).toBeInTheDocument();
    expect(screen.getByText('4 ev')).toBeInTheDocument();

    fireEvent.change(screen.getByRole('slider', { name: 'Run timeline' }), { target: { value: '1' } });
    expect(wiring.setReplaySnapshot).toHaveBeenLastCalledWith(new Map([['src/App.jsx', 'blue']]));
    expect(screen.getByText('2/4')).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByRole('group', { name: 'Approval' })).not.toBeInTheDocument());
    expect(screen.queryByText('✎ src/App.jsx', { selector: '[data-seq="2"] *' })).not.toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: 'Live' }));
    expect(wiring.setReplaySnapshot).toHaveBeenLastCalledWith(null);
    expect(await screen.findByRole('group', { name: 'Approval' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Live' })).toBeDisabled();
  });

  it('only rows that arrive live rise in', async () => {
    const { stream } = await renderPanel({ state: 'running', events: [ev(0, { type: 'tool_call', name: 'read_file', args: { file_path: 'a.js' } })] });
    await screen.findByText('▸ read_file a.js');
    act(() => stream.emit(ev(1, { type: 'tool_result', name: 'read_file', isError: false, summary: '' })));
    const streamed = await screen.findByText('✓ read_file');
    const row = (seq: number) => document.querySelector(`[data-testid="transcript"] [data-seq="${seq}"]`);
    expect(row(1)?.className).toMatch(/fresh/);
    expect(row(0)?.className).not.toMatch(/fresh/);
    expect(streamed).toBeInTheDocument();

    // A burst of events in one update appears at once; a row that comes alone afterwards rises in again.
    act(() => {
      for (let seq = 2; seq <= 2 + BURST_EVENTS; seq += 1) stream.emit(ev(seq, { type: 'tool_result', name: 'search_files', isError: false, summary: '' }));
    });
    await waitFor(() => expect(row(2 + BURST_EVENTS)).not.toBeNull());
    expect(row(2 + BURST_EVENTS)?.className).not.toMatch(/fresh/);
    const single = 3 + BURST_EVENTS;
    act(() => stream.emit(ev(single, { type: 'tool_call', name: 'read_file', args: { file_path: 'b.js' } })));
    await screen.findByText('▸ read_file b.js');
    expect(row(single)?.className).toMatch(/fresh/);
    expect(row(2 + BURST_EVENTS)?.className).not.toMatch(/fresh/);
  });

  it('a steering echo has no feedback bar; an agent message has one', async () => {
    await renderPanel({
      state: 'completed',
      events: [ev(0, { type: 'text', text: '**You:** make it red' }), ev(1, { type: 'text', text: 'Done, it is red.' })],
    });
    await screen.findByText('Done, it is red.');
    expect(screen.getAllByRole('button', { name: 'Good response' })).toHaveLength(1);
  });

  it('rating up sends it, and rating up again takes it back without a status', async () => {
    let rated = 0;
    const { sent } = await renderPanel({
      state: 'completed',
      events: [ev(0, { type: 'text', text: 'Here you go.' })],
      reply: (request) => {
        if (!request.url.endsWith('/runs/r1/feedback')) return undefined;
        const body = JSON.parse(String(request.init.body)) as { rating: string };
        rated += 1;
        return Response.json({
          event: ev(rated, { type: 'feedback', targetSeq: 0, rating: body.rating }),
          payload: { runId: 'r1', targetSeq: 0, rating: body.rating },
        });
      },
    });
    await userEvent.click(await screen.findByRole('button', { name: 'Good response' }));
    expect(await screen.findByText('Saved. It will be sent once you sign in to your Tessary account (Settings).')).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Good response' })).toHaveAttribute('aria-pressed', 'true'));

    await userEvent.click(screen.getByRole('button', { name: 'Good response' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Good response' })).toHaveAttribute('aria-pressed', 'false'));
    expect(screen.queryByText(/Saved\./)).not.toBeInTheDocument();
    const bodies = sent.filter((request) => request.url.endsWith('/feedback')).map((request) => JSON.parse(String(request.init.body)));
    expect(bodies).toEqual([{ targetSeq: 0, rating: 'up' }, { targetSeq: 0, rating: 'none' }]);
  });

  it('a down-rating goes through the form with the reasons in the order chosen', async () => {
    const { sent } = await renderPanel({
      state: 'completed',
      events: [ev(0, { type: 'completion', status: 'success', summary: 'Built the scene.' })],
      reply: (request) =>
        request.url.endsWith('/feedback')
          ? Response.json({ event: ev(1, { type: 'feedback', targetSeq: 0, rating: 'down' }), payload: { runId: 'r1', targetSeq: 0 } })
          : undefined,
    });
    expect(await screen.findByText('— success —')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Bad response' }));
    await userEvent.click(screen.getByRole('button', { name: 'Too slow' }));
    await userEvent.click(screen.getByRole('button', { name: 'Broke the app' }));
    await userEvent.type(screen.getByPlaceholderText('What went wrong? (optional)'), 'blank page');
    await userEvent.click(screen.getByRole('checkbox'));
    await userEvent.click(screen.getByRole('button', { name: 'Send feedback' }));
    await waitFor(() => expect(sent.some((request) => request.url.endsWith('/feedback'))).toBe(true));
    const body = JSON.parse(String(sent.find((request) => request.url.endsWith('/feedback'))?.init.body));
    expect(body).toEqual({ targetSeq: 0, rating: 'down', reasons: ['too_slow', 'broke_app'], comment: 'blank page', shared: true });
  });

  it('undo with nothing to undo says so and leaves the files alone; conflicts can be overwritten', async () => {
    const replies = [
      { restored: [], deleted: [], unknown: [], conflicts: [] },
      { restored: ['a.js'], deleted: [], unknown: ['x.bin'], conflicts: ['b.js', 'c.js'] },
      { restored: ['b.js', 'c.js'], deleted: ['new.js'], unknown: [], conflicts: [] },
    ];
    const { sent, wiring } = await renderPanel({
      state: 'completed',
      events: [ev(0, { type: 'fragment_update', filePath: 'a.js', code: 'x', before: 'y' }), ev(1, { type: 'completion', status: 'success' })],
      reply: (request) => (request.url.endsWith('/revert') ? Response.json(replies.shift()) : undefined),
    });
    await userEvent.click(await screen.findByRole('button', { name: 'Undo run' }));
    expect(await screen.findByText('nothing to undo')).toBeInTheDocument();
    expect(wiring.filesReverted).not.toHaveBeenCalled();

    await userEvent.click(screen.getByRole('button', { name: 'Undo run' }));
    expect(await screen.findByText('restored 1 · 1 without history')).toBeInTheDocument();
    expect(screen.getByText(/2 changed since/)).toHaveAttribute('title', 'b.js\nc.js');
    await userEvent.click(screen.getByRole('button', { name: 'overwrite them too' }));
    expect(await screen.findByText('restored 2 · removed 1')).toBeInTheDocument();
    const bodies = sent.filter((request) => request.url.endsWith('/revert')).map((request) => JSON.parse(String(request.init.body)));
    expect(bodies).toEqual([{ force: false }, { force: false }, { force: true }]);
    expect(wiring.filesReverted).toHaveBeenCalledTimes(2);
  });
});

describe('the composer', () => {
  const selection = { path: 'src/App.jsx', fromLine: 4, toLine: 9, text: '<mesh />' };

  it('Enter starts a run with the selection, Shift+Enter adds a line, blank text sends nothing', async () => {
    const { start, wiring } = await renderPanel({ state: 'completed', events: [], selection });
    expect(await screen.findByText('↳ src/App.jsx:4–9')).toBeInTheDocument();
    const box = screen.getByRole('textbox', { name: 'Prompt' });
    await userEvent.type(box, '   {Enter}');
    expect(start).not.toHaveBeenCalled();
    expect(box).toHaveValue('   ');
    await userEvent.clear(box);
    await userEvent.type(box, 'add a floor{Shift>}{Enter}{/Shift}and a light{Enter}');
    expect(start).toHaveBeenCalledWith('add a floor\nand a light', selection);
    expect(box).toHaveValue('');
    await waitFor(() => expect(wiring.clearCodeSelection).toHaveBeenCalled());
  });

  it('while a run is running, Send steers it and keeps the selection', async () => {
    const { runs, start, wiring } = await renderPanel({ state: 'running', events: [ev(0, { type: 'run_state', state: 'running' })], selection });
    const box = await screen.findByRole('textbox', { name: 'Prompt' });
    // The run is opened after the first render; wait for it rather than for a busy machine to be quick.
    await waitFor(() => expect(box).toHaveAttribute('placeholder', 'Steer the agent…'));
    expect(screen.queryByText('↳ src/App.jsx:4–9')).not.toBeInTheDocument();
    await userEvent.type(box, 'use a sphere{Enter}');
    expect(runs.steer).toHaveBeenCalledWith('r1', 'use a sphere');
    expect(start).not.toHaveBeenCalled();
    expect(wiring.clearCodeSelection).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Compare' })).toBeDisabled();
  });

  it('shows the cost and the cache share of the visible usage', async () => {
    await renderPanel({
      state: 'completed',
      events: [
        ev(0, { type: 'usage', usage: { costUsd: 0.0123, input: 100, cacheRead: 300, cacheWrite: 0 } }),
        ev(1, { type: 'usage', usage: { costUsd: 0.001, input: 50, cacheRead: 0, cacheWrite: 50 } }),
      ],
    });
    expect(await screen.findByText('$0.0133 · cache 60%')).toBeInTheDocument();
    expect(screen.getByTestId('run-status')).toHaveTextContent('completed · r1');
  });
});
