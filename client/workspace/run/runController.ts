import { agentApi } from '../../core/agent/api/agentApi';
import { TERMINAL_RUN_STATES, type RunDetail, type RunEvent, type RunRequest, type RunSummary } from '../../core/agent/api/runTypes';
import { errorReporter } from '../../core/errors/errorReporter';
import type { CodeSelection } from '../workspaceWiring';
import { RUN_EVENT_KINDS, approvalOf, pendingFromLog, text, type PendingApproval } from './runEvents';

/** How many earlier runs the transcript shows above the current one. */
export const EARLIER_RUNS_SHOWN = 8;

export interface EarlierRun {
  readonly id: string;
  readonly prompt: string;
  readonly createdAt: number;
  readonly state: string;
  readonly events: readonly RunEvent[];
}

/** What the run panel shows; a new object after every change. */
export interface RunView {
  readonly runId: string | null;
  readonly state: string | null;
  /** Arrival order, no two with the same `seq`. Appended in place: watch `events.length` for changes. */
  readonly events: readonly RunEvent[];
  /** The highest `seq` already present when the run was opened; events above it arrived live. */
  readonly liveFrom: number;
  readonly pending: PendingApproval | null;
  readonly running: boolean;
  /** Every run of the project, newest first. */
  readonly history: readonly RunSummary[];
  readonly prompt: string | null;
  readonly earlier: readonly EarlierRun[];
  readonly olderHidden: number;
  /** Texts sent while the run was being created, waiting for its id. */
  readonly held: readonly string[];
  /** Held texts that could not be sent because the run was never created; the composer takes them back. */
  readonly returned: { readonly text: string } | null;
}

/** The part of an event source the controller uses. */
export interface RunStream {
  addEventListener(kind: string, listener: (message: MessageEvent) => void): void;
  close(): void;
}

/** A prepared run: the request and what analytics want to know about it. */
export interface PreparedRun {
  readonly request: RunRequest;
  readonly engine: string;
  readonly template: string | undefined;
  readonly inCloud: boolean;
  readonly services: number;
}

export interface RunAnalytics {
  runStarted(run: PreparedRun, projectId: string): void;
  runFinished(state: string, projectId: string, telemetry: () => Promise<unknown>): void;
}

export interface RunControllerDeps {
  readonly runs: Pick<typeof agentApi.runs, 'list' | 'get' | 'create' | 'approve' | 'steer' | 'cancel' | 'eventsUrl' | 'telemetry'>;
  readonly openStream: (url: string) => RunStream;
  readonly prepare: (prompt: string, selection: CodeSelection | null) => Promise<PreparedRun>;
  readonly reporter: { runFailed(message: string): void; collect(): Promise<void> };
  /** Uploads pending run summaries; absent until the hosted client offers it. */
  readonly flushTelemetry?: () => void;
  readonly analytics?: RunAnalytics;
  readonly now?: () => number;
}

export const isTerminal = (state: string | null): boolean => state !== null && TERMINAL_RUN_STATES.has(state);
export const isRunning = (state: string | null): boolean => state !== null && !TERMINAL_RUN_STATES.has(state);

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/**
 * The run state of one project's workspace: the run shown in the run panel, its events as they arrive over
 * the run's event stream, the approval it waits for, the project's run history and its earlier runs.
 * Every open and start takes a new generation; a reply or message of an older one is dropped, so the
 * latest user action always wins.
 */
export class RunController {
  readonly #projectId: string;
  readonly #deps: RunControllerDeps;
  readonly #fileWritten: (path: string, content: string) => void;
  readonly #listeners = new Set<() => void>();

  #generation = 0;
  #disposed = false;
  #stream: RunStream | null = null;
  #runId: string | null = null;
  #state: string | null = null;
  #events: RunEvent[] = [];
  #seqs = new Set<number>();
  #liveFrom = -1;
  #pending: PendingApproval | null = null;
  #history: RunSummary[] = [];
  #held: string[] = [];
  #returned: { text: string } | null = null;
  #creating = false;
  readonly #earlierCache = new Map<string, RunDetail>();
  readonly #earlierLoading = new Set<string>();
  #view: RunView;
  /** Events were folded in since the view was made; the view is made again when asked for. */
  #stale = false;
  #earlierKey = '';
  #earlierShown: readonly EarlierRun[] = [];

  constructor(projectId: string, fileWritten: (path: string, content: string) => void, deps: RunControllerDeps) {
    this.#projectId = projectId;
    this.#fileWritten = fileWritten;
    this.#deps = deps;
    this.#view = this.#makeView();
  }

  get projectId(): string {
    return this.#projectId;
  }

  /** Whether the page that owned it was left. */
  get disposed(): boolean {
    return this.#disposed;
  }

  // ---- for the panels

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getView = (): RunView => {
    if (this.#stale) {
      this.#stale = false;
      this.#view = this.#makeView();
    }
    return this.#view;
  };

  /** Whether the run shown is running; cheaper than the whole view. */
  get running(): boolean {
    return isRunning(this.#state);
  }

  /** The page was entered: open the project's newest run, if it has one. */
  async enter(): Promise<void> {
    const generation = this.#generation;
    let list: RunSummary[];
    try {
      list = await this.#deps.runs.list(this.#projectId);
    } catch {
      list = [];
    }
    if (this.#disposed || generation !== this.#generation) return;
    this.#setHistory(list);
    const newest = this.#history[0];
    if (newest !== undefined) await this.open(newest.id);
  }

  /** The page was left: late replies and stream messages are ignored from now on. */
  dispose(): void {
    this.#disposed = true;
    this.#generation += 1;
    this.#closeStream();
    this.#listeners.clear();
  }

  /** Shows a run: fetched whole, followed live while it runs. A failed fetch rejects. */
  async open(runId: string): Promise<void> {
    const generation = ++this.#generation;
    const run = await this.#deps.runs.get(runId);
    if (generation !== this.#generation) return;
    this.#runId = run.id;
    this.#state = run.state;
    this.#events = [...run.events];
    this.#seqs = new Set(this.#events.map((event) => event.seq));
    const last = this.#events.at(-1)?.seq ?? -1;
    this.#liveFrom = last;
    const running = isRunning(run.state);
    this.#pending = pendingFromLog(this.#events, running);
    this.#returned = null;
    if (running) await this.#openStream(run.id, last, generation);
    else this.#closeStream();
    this.#changed();
  }

  /** Creates a run and follows it from its first event. */
  async start(prompt: string, selection: CodeSelection | null): Promise<void> {
    const generation = ++this.#generation;
    this.#closeStream();
    this.#runId = null;
    this.#events = [];
    this.#seqs = new Set();
    this.#pending = null;
    this.#state = 'queued';
    this.#liveFrom = -1;
    this.#held = [];
    this.#returned = null;
    this.#creating = true;
    this.#changed();

    let runId: string;
    try {
      const prepared = await this.#deps.prepare(prompt, selection);
      if (generation !== this.#generation) return;
      runId = (await this.#deps.runs.create(prepared.request)).runId;
      this.#deps.analytics?.runStarted(prepared, this.#projectId);
      void this.#refreshHistory();
    } catch (error) {
      if (generation !== this.#generation) return;
      this.#creating = false;
      const message = messageOf(error);
      this.#state = 'failed';
      this.#record({ runId: '', seq: 0, ts: (this.#deps.now ?? Date.now)(), event: { type: 'error', message } }, false);
      this.#deps.reporter.runFailed(message);
      if (this.#held.length > 0) this.#returned = { text: this.#held.join('\n') };
      this.#held = [];
      this.#changed();
      return;
    }
    if (generation !== this.#generation) return;
    this.#creating = false;
    this.#runId = runId;
    const held = this.#held;
    this.#held = [];
    this.#changed();
    await this.#openStream(runId, -1, generation);
    for (const textHeld of held) void this.#deps.runs.steer(runId, textHeld);
  }

  approve(allowed: boolean): void {
    if (this.#runId === null || this.#pending === null) return;
    void this.#deps.runs.approve(this.#runId, this.#pending.toolCallId, allowed);
  }

  /**
   * Steers the current run. While the run is still being created the text waits for its id and is sent
   * then; if the run is never created, the text goes back to the composer.
   */
  steer(textToSend: string): void {
    if (this.#creating && this.#runId === null) {
      this.#held = [...this.#held, textToSend];
      this.#changed();
      return;
    }
    if (this.#runId === null) return;
    void this.#deps.runs.steer(this.#runId, textToSend);
  }

  cancel(): void {
    if (this.#runId === null) return;
    void this.#deps.runs.cancel(this.#runId);
  }

  /** Folds one event into the current run (also the feedback event a rating gets back). */
  record(event: RunEvent): void {
    this.#record(event, true);
  }

  /** Fetches an earlier run again (after it was rated). */
  refreshRun(runId: string): void {
    this.#earlierCache.delete(runId);
    this.#changed();
  }

  /** Fetches the run list again and opens the newest run. */
  async reload(): Promise<void> {
    await this.#refreshHistory();
    const newest = this.#history[0];
    if (newest !== undefined) await this.open(newest.id);
  }

  /** The returned text has been put back into the composer. */
  takeReturned(): void {
    if (this.#returned === null) return;
    this.#returned = null;
    this.#changed();
  }

  // ---- inside

  #record(entry: RunEvent, notify: boolean): void {
    if (this.#seqs.has(entry.seq)) return;
    this.#seqs.add(entry.seq);
    this.#events.push(entry);
    const { event } = entry;
    switch (event.type) {
      case 'run_state':
        this.#state = text(event.state);
        if (isTerminal(this.#state)) this.#ended(this.#state, entry.runId || this.#runId);
        break;
      case 'error':
        this.#deps.reporter.runFailed(text(event.message));
        break;
      case 'approval_required':
        this.#pending = approvalOf(event);
        break;
      case 'approval_resolved':
        this.#pending = null;
        break;
      case 'decision_made':
        if (this.#pending !== null && this.#pending.toolCallId === event.toolCallId) {
          this.#pending = { ...this.#pending, estimate: text(event.summary) };
        }
        break;
      case 'fragment_update':
        if (typeof event.filePath === 'string') this.#fileWritten(event.filePath, text(event.code));
        break;
      default:
        break;
    }
    if (notify) this.#recorded();
  }

  #ended(state: string, runId: string | null): void {
    this.#closeStream();
    void this.#refreshHistory();
    this.#deps.flushTelemetry?.();
    void this.#deps.reporter.collect();
    if (runId !== null) {
      const id = runId;
      this.#deps.analytics?.runFinished(state, this.#projectId, () => this.#deps.runs.telemetry(id));
    }
  }

  async #openStream(runId: string, since: number, generation: number): Promise<void> {
    const url = await this.#deps.runs.eventsUrl(runId, since);
    if (generation !== this.#generation) return;
    this.#closeStream();
    const stream = this.#deps.openStream(url);
    this.#stream = stream;
    for (const kind of RUN_EVENT_KINDS) {
      stream.addEventListener(kind, (message) => {
        if (generation !== this.#generation || typeof message.data !== 'string') return;
        this.record(JSON.parse(message.data) as RunEvent);
      });
    }
  }

  #closeStream(): void {
    this.#stream?.close();
    this.#stream = null;
  }

  async #refreshHistory(): Promise<void> {
    try {
      const list = await this.#deps.runs.list(this.#projectId);
      if (this.#disposed) return;
      this.#setHistory(list);
      this.#changed();
    } catch {
      // the list shown stays as it was
    }
  }

  #setHistory(list: readonly RunSummary[]): void {
    this.#history = [...list].sort((a, b) => b.createdAt - a.createdAt);
  }

  /** The earlier runs to show, newest first before the cut, and how many older ones are left out. */
  #earlierCandidates(): { taken: RunSummary[]; olderHidden: number } {
    if (this.#runId === null) return { taken: [], olderHidden: 0 };
    const current = this.#history.find((run) => run.id === this.#runId);
    const before = this.#history.filter(
      (run) => run.id !== this.#runId && (current === undefined || run.createdAt < current.createdAt),
    );
    const taken = before.filter((run) => isTerminal(run.state)).slice(0, EARLIER_RUNS_SHOWN);
    return { taken, olderHidden: Math.max(0, before.length - taken.length) };
  }

  #fetchEarlier(runs: readonly RunSummary[]): void {
    for (const run of runs) {
      if (this.#earlierCache.has(run.id) || this.#earlierLoading.has(run.id)) continue;
      this.#earlierLoading.add(run.id);
      this.#deps.runs.get(run.id).then(
        (detail) => {
          this.#earlierLoading.delete(run.id);
          if (this.#disposed) return;
          this.#earlierCache.set(run.id, detail);
          this.#changed();
        },
        () => {
          this.#earlierLoading.delete(run.id);
        },
      );
    }
  }

  #makeView(): RunView {
    const { taken, olderHidden } = this.#earlierCandidates();
    this.#fetchEarlier(taken);
    const shown = [...taken].reverse().filter((run) => this.#earlierCache.has(run.id));
    const key = shown.map((run) => `${run.id}:${run.state}:${String(this.#earlierCache.get(run.id)?.events.length)}`).join(',');
    if (key !== this.#earlierKey || shown.some((run, at) => this.#earlierShown[at]?.events !== this.#earlierCache.get(run.id)?.events)) {
      this.#earlierKey = key;
      this.#earlierShown = shown.map((run) => ({
        id: run.id,
        prompt: run.prompt,
        createdAt: run.createdAt,
        state: run.state,
        events: (this.#earlierCache.get(run.id) as RunDetail).events,
      }));
    }
    const earlier = this.#earlierShown;
    return {
      runId: this.#runId,
      state: this.#state,
      events: this.#events,
      liveFrom: this.#liveFrom,
      pending: this.#pending,
      running: isRunning(this.#state),
      history: this.#history,
      prompt: this.#history.find((run) => run.id === this.#runId)?.prompt ?? null,
      earlier,
      olderHidden,
      held: this.#held,
      returned: this.#returned,
    };
  }

  #changed(): void {
    if (this.#disposed) return;
    this.#stale = false;
    this.#view = this.#makeView();
    for (const listener of this.#listeners) listener();
  }

  /**
   * An event was folded in. A fast run brings thousands a second and the panels read the view at most once
   * a frame, so it is made when they do.
   */
  #recorded(): void {
    if (this.#disposed) return;
    this.#stale = true;
    for (const listener of this.#listeners) listener();
  }
}

/** A controller wired to the real agent service, the browser's event source and the error reporter. */
export function createRunController(
  projectId: string,
  fileWritten: (path: string, content: string) => void,
  prepare: RunControllerDeps['prepare'],
): RunController {
  return new RunController(projectId, fileWritten, {
    runs: agentApi.runs,
    openStream: (url) => new EventSource(url),
    prepare,
    reporter: errorReporter,
  });
}
