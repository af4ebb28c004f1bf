import type { QueryClient } from '@tanstack/react-query';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import { decodeRunEvent, decodeRunEvents, RUN_EVENT_KINDS } from '../../core/agent/api/runEvent';
import { TERMINAL_RUN_STATES, type RunDetail, type RunDetailWire, type RunEvent, type RunRequest, type RunSummary } from '../../core/agent/api/runTypes';
import { productAnalytics } from '../../core/analytics/productAnalytics';
import { errorReporter } from '../../core/errors/errorReporter';
import { telemetryApi } from '../../core/hosted/telemetryApi';
import type { CodeSelection } from '../workspaceWiring';
import type { PendingApproval } from './runEvents';
import { emptyFold, foldEvent, openedFold, type RunFold } from './runFold';

/** More events than this in one published view make it a burst. */
export const BURST_EVENTS = 16;
/** After a burst, the next view waits this long: a run streaming that fast is not read row by row. */
export const BURST_GAP_MS = 100;

/** How many earlier runs the transcript shows above the current one. */
export const EARLIER_RUNS_SHOWN = 8;

export interface EarlierRun {
  readonly id: string;
  readonly prompt: string;
  readonly createdAt: number;
  readonly state: string;
  readonly events: readonly RunEvent[];
}

/** What the run panel shows. Never changed once made: another view is another object. */
export interface RunView {
  readonly runId: string | null;
  readonly state: string | null;
  /** Arrival order, no two with the same `seq`. */
  readonly events: readonly RunEvent[];
  /** What the events add up to: the transcript's rows, the sums, the pending approval. */
  readonly fold: RunFold;
  /** Counts the runs shown: views with the same epoch show the same run, one with more events later. */
  readonly epoch: number;
  /** This view brought a burst of events at once: its rows appear at once instead of rising in one by one. */
  readonly burst: boolean;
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
  /** Where the run list and the runs fetched whole are kept, under `agentKeys.runs` and `agentKeys.run`. */
  readonly queries: QueryClient;
  readonly openStream: (url: string) => RunStream;
  readonly prepare: (prompt: string, selection: CodeSelection | null) => Promise<PreparedRun>;
  readonly reporter: { runFailed(message: string): void; collect(): Promise<void> };
  /** Uploads pending run summaries; absent until the hosted client offers it. */
  readonly flushTelemetry?: () => void;
  readonly analytics?: RunAnalytics;
  readonly now?: () => number;
  /** Runs `work` before the next frame is drawn; gives a way to call it off. */
  readonly frame?: (work: () => void) => () => void;
  /** Where an event that cannot be read goes: the global error handling. */
  readonly unhandled?: (error: unknown) => void;
}

export const isTerminal = (state: string | null): boolean => state !== null && TERMINAL_RUN_STATES.has(state);
export const isRunning = (state: string | null): boolean => state !== null && !TERMINAL_RUN_STATES.has(state);

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));


const nextFrame = (work: () => void): (() => void) => {
  if (typeof requestAnimationFrame === 'function') {
    const frame = requestAnimationFrame(work);
    return () => cancelAnimationFrame(frame);
  }
  const timer = setTimeout(work, 16);
  return () => clearTimeout(timer);
};

/** Hands an error to the page's global error handling without interrupting the caller. */
const toGlobalHandling = (error: unknown): void => {
  if (typeof reportError === 'function') reportError(error);
  else
    queueMicrotask(() => {
      throw error;
    });
};

const byNewest = (list: readonly RunSummary[]): readonly RunSummary[] => [...list].sort((a, b) => b.createdAt - a.createdAt);
const NO_RUNS: readonly RunSummary[] = [];

/**
 * The run state of one project's workspace: the run shown in the run panel, its events as they arrive over
 * the run's event stream, the approval it waits for, the project's run history and its earlier runs.
 *
 * The controller holds the transport (the stream and the generation guard) and the commands; what the
 * events mean is `foldEvent`'s, and what they ask of the outside world (a file written, a failure reported,
 * the end of a run) is done here once for each event that arrives. The run list and the runs fetched whole
 * live in the query cache. Every open and start takes a new generation; a reply or message of an older one
 * is dropped, so the latest user action always wins.
 *
 * `getView` is always up to date; the panels read `getSnapshot`, a view published at most once a frame:
 * a run streaming thousands of events a second renders once a frame, and after a burst it pauses briefly so
 * that the machine's time goes to what can be read.
 */
export class RunController {
  readonly #projectId: string;
  readonly #deps: RunControllerDeps;
  readonly #fileWritten: (path: string, content: string) => void;
  readonly #listeners = new Set<() => void>();
  readonly #frame: (work: () => void) => () => void;

  #generation = 0;
  #disposed = false;
  #stream: RunStream | null = null;
  #runId: string | null = null;
  #fold: RunFold = emptyFold();
  #epoch = 0;
  #liveFrom = -1;
  #held: readonly string[] = [];
  #returned: { text: string } | null = null;
  #creating = false;
  /** Runs fetched whole by this controller; they are kept without expiry until the page is left. */
  readonly #fetched = new Set<string>();

  /** The view of the current state, made when first asked for after a change. */
  #current: RunView | null = null;
  #published: RunView;
  #cancelPublish: (() => void) | null = null;
  #pauseAfterBurst = false;
  #historyData: readonly RunSummary[] | undefined;
  #historySorted: readonly RunSummary[] = NO_RUNS;
  #earlier: readonly EarlierRun[] = [];
  /** The run and the list the earlier runs were last fetched for; null to look again. */
  #earlierFor: { readonly runId: string | null; readonly history: readonly RunSummary[] } | null = null;

  constructor(projectId: string, fileWritten: (path: string, content: string) => void, deps: RunControllerDeps) {
    this.#projectId = projectId;
    this.#fileWritten = fileWritten;
    this.#deps = deps;
    this.#frame = deps.frame ?? nextFrame;
    this.#published = this.getView();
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

  /** The view last published; the same object until the next one. */
  getSnapshot = (): RunView => this.#published;

  /** The view of the state as it is now. */
  getView = (): RunView => {
    this.#current ??= this.#makeView();
    return this.#current;
  };

  /** Whether the run shown is running; cheaper than the whole view. */
  get running(): boolean {
    return isRunning(this.#fold.state);
  }

  /** The page was entered: open the project's newest run, if it has one. */
  async enter(): Promise<void> {
    const generation = this.#generation;
    await this.#refreshHistory();
    if (this.#disposed || generation !== this.#generation) return;
    const newest = this.#history()[0];
    if (newest !== undefined) await this.open(newest.id);
  }

  /** The page was left: late replies and stream messages are ignored from now on. */
  dispose(): void {
    this.#disposed = true;
    this.#generation += 1;
    this.#closeStream();
    this.#cancelPublish?.();
    this.#cancelPublish = null;
    this.#listeners.clear();
    for (const id of this.#fetched) this.#deps.queries.removeQueries({ queryKey: agentKeys.run(id), exact: true });
  }

  /**
   * Shows a run: fetched whole, followed live while it runs. A finished run already in the cache shows at
   * once and is replaced when the fetch brings more (feedback, an undo). A failed fetch rejects.
   */
  async open(runId: string): Promise<void> {
    const generation = ++this.#generation;
    const cached = this.#deps.queries.getQueryData<RunDetail>(agentKeys.run(runId));
    const early = cached !== undefined && isTerminal(cached.state) ? cached : null;
    if (early !== null) await this.#show(early, generation);
    const run = await this.#fetchRun(runId, 0);
    if (generation !== this.#generation) return;
    if (early !== null && sameRun(early, run)) return;
    await this.#show(run, generation);
  }

  async #show(run: RunDetail, generation: number): Promise<void> {
    this.#runId = run.id;
    this.#fold = openedFold(run.state, run.events);
    this.#epoch += 1;
    const last = run.events.at(-1)?.seq ?? -1;
    this.#liveFrom = last;
    this.#returned = null;
    if (isRunning(run.state)) await this.#openStream(run.id, last, generation);
    else this.#closeStream();
    this.#changed();
  }

  /** Creates a run and follows it from its first event. */
  async start(prompt: string, selection: CodeSelection | null): Promise<void> {
    const generation = ++this.#generation;
    this.#closeStream();
    this.#runId = null;
    this.#fold = emptyFold('queued');
    this.#epoch += 1;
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
      this.#fold = { ...this.#fold, state: 'failed' };
      this.#arrived({ runId: '', seq: 0, ts: (this.#deps.now ?? Date.now)(), event: { type: 'error', message: messageOf(error) } });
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
    const { pending } = this.#fold;
    if (this.#runId === null || pending === null) return;
    void this.#deps.runs.approve(this.#runId, pending.toolCallId, allowed);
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
    this.#arrived(event);
  }

  /** Fetches an earlier run again (after it was rated). */
  refreshRun(runId: string): void {
    this.#deps.queries.removeQueries({ queryKey: agentKeys.run(runId), exact: true });
    this.#earlierFor = null;
    this.#changed();
  }

  /** Fetches the run list again and opens the newest run. */
  async reload(): Promise<void> {
    await this.#refreshHistory();
    const newest = this.#history()[0];
    if (newest !== undefined) await this.open(newest.id);
  }

  /** The returned text has been put back into the composer. */
  takeReturned(): void {
    if (this.#returned === null) return;
    this.#returned = null;
    this.#changed();
  }

  // ---- inside

  /** One event arrived: folded in and, if it is new, what it asks of the outside world is done. */
  #arrived(entry: RunEvent): void {
    const before = this.#fold;
    this.#fold = foldEvent(before, entry);
    if (this.#fold === before) return;
    const { event } = entry;
    switch (event.type) {
      case 'run_state':
        if (isTerminal(event.state)) this.#ended(event.state, entry.runId || this.#runId);
        break;
      case 'error':
        this.#deps.reporter.runFailed(event.message);
        break;
      case 'fragment_update':
        if (event.filePath !== '') this.#fileWritten(event.filePath, event.code);
        break;
      default:
        break;
    }
    this.#schedulePublish();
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
        let entry: RunEvent | null;
        try {
          entry = decodeRunEvent(JSON.parse(message.data));
        } catch (error) {
          (this.#deps.unhandled ?? toGlobalHandling)(error);
          return;
        }
        if (entry !== null) this.#arrived(entry);
      });
    }
  }

  #closeStream(): void {
    this.#stream?.close();
    this.#stream = null;
  }

  /** A run fetched whole, its events checked, kept in the query cache under its key. */
  #fetchRun(runId: string, staleTime: number): Promise<RunDetail> {
    this.#fetched.add(runId);
    return this.#deps.queries.fetchQuery({
      queryKey: agentKeys.run(runId),
      queryFn: async (): Promise<RunDetail> => {
        const wire: RunDetailWire = await this.#deps.runs.get(runId);
        return { id: wire.id, state: wire.state, events: decodeRunEvents(wire.events, this.#deps.unhandled ?? toGlobalHandling) };
      },
      staleTime,
      gcTime: Infinity,
      retry: false,
    });
  }

  /** Fetches the run list into the cache; a failure leaves the list shown as it was (none at first). */
  async #refreshHistory(): Promise<void> {
    try {
      await this.#deps.queries.fetchQuery({
        queryKey: agentKeys.runs(this.#projectId),
        queryFn: () => this.#deps.runs.list(this.#projectId),
        staleTime: 0,
        retry: false,
      });
    } catch {
      return;
    }
    if (!this.#disposed) this.#changed();
  }

  /** Every run of the project, newest first, as last fetched. */
  #history(): readonly RunSummary[] {
    const data = this.#deps.queries.getQueryData<readonly RunSummary[]>(agentKeys.runs(this.#projectId));
    if (data !== this.#historyData) {
      this.#historyData = data;
      this.#historySorted = data === undefined ? NO_RUNS : byNewest(data);
    }
    return this.#historySorted;
  }

  /** The earlier runs to show, newest first before the cut, and how many older ones are left out. */
  #earlierCandidates(history: readonly RunSummary[]): { taken: RunSummary[]; olderHidden: number } {
    if (this.#runId === null) return { taken: [], olderHidden: 0 };
    const current = history.find((run) => run.id === this.#runId);
    const before = history.filter((run) => run.id !== this.#runId && (current === undefined || run.createdAt < current.createdAt));
    const taken = before.filter((run) => isTerminal(run.state)).slice(0, EARLIER_RUNS_SHOWN);
    return { taken, olderHidden: Math.max(0, before.length - taken.length) };
  }

  /** Fetches the earlier runs not in the cache yet, each once; each arrival is a change. */
  #fetchEarlier(runs: readonly RunSummary[]): void {
    for (const run of runs) {
      if (this.#deps.queries.getQueryState(agentKeys.run(run.id)) !== undefined) continue;
      this.#fetchRun(run.id, Infinity).then(
        () => {
          if (!this.#disposed) this.#changed();
        },
        () => {
          // shown once a later change fetches it again
          this.#deps.queries.removeQueries({ queryKey: agentKeys.run(run.id), exact: true });
          this.#earlierFor = null;
        },
      );
    }
  }

  #makeView(): RunView {
    const history = this.#history();
    const { taken, olderHidden } = this.#earlierCandidates(history);
    const shown: EarlierRun[] = [];
    for (const run of [...taken].reverse()) {
      const detail = this.#deps.queries.getQueryData<RunDetail>(agentKeys.run(run.id));
      if (detail !== undefined) shown.push({ id: run.id, prompt: run.prompt, createdAt: run.createdAt, state: run.state, events: detail.events });
    }
    const same =
      shown.length === this.#earlier.length &&
      shown.every((run, at) => {
        const was = this.#earlier[at] as EarlierRun;
        return was.id === run.id && was.prompt === run.prompt && was.state === run.state && was.createdAt === run.createdAt && was.events === run.events;
      });
    if (!same) this.#earlier = shown;
    const fold = this.#fold;
    return {
      runId: this.#runId,
      state: fold.state,
      events: fold.events.toArray(),
      fold,
      epoch: this.#epoch,
      burst: false,
      liveFrom: this.#liveFrom,
      pending: fold.pending,
      running: isRunning(fold.state),
      history,
      prompt: history.find((run) => run.id === this.#runId)?.prompt ?? null,
      earlier: this.#earlier,
      olderHidden,
      held: this.#held,
      returned: this.#returned,
    };
  }

  /**
   * The state changed: the earlier runs it now needs are fetched, and a view is published before the next
   * frame, or a little later after a burst.
   */
  #changed(): void {
    if (this.#disposed) return;
    // The earlier runs depend only on the run shown and the list.
    const history = this.#history();
    if (this.#earlierFor?.runId !== this.#runId || this.#earlierFor.history !== history) {
      this.#earlierFor = { runId: this.#runId, history };
      this.#fetchEarlier(this.#earlierCandidates(history).taken);
    }
    this.#schedulePublish();
  }

  /** Events arrive by the thousand a second: each one only marks the view out of date. */
  #schedulePublish(): void {
    if (this.#disposed) return;
    this.#current = null;
    if (this.#cancelPublish !== null) return;
    if (!this.#pauseAfterBurst) {
      this.#cancelPublish = this.#frame(this.#publish);
      return;
    }
    const timer = setTimeout(() => {
      this.#cancelPublish = this.#frame(this.#publish);
    }, BURST_GAP_MS);
    this.#cancelPublish = () => clearTimeout(timer);
  }

  readonly #publish = (): void => {
    this.#cancelPublish = null;
    if (this.#disposed) return;
    const view = this.getView();
    const before = this.#published;
    if (view === before) return;
    const added = view.epoch === before.epoch ? view.events.length - before.events.length : 0;
    this.#pauseAfterBurst = added > BURST_EVENTS;
    this.#published = this.#pauseAfterBurst ? { ...view, burst: true } : view;
    for (const listener of this.#listeners) listener();
  };
}

/** Whether a fetched run brings nothing the one shown lacks: runs only ever gain events, and a finished run keeps its state. */
function sameRun(shown: RunDetail, fetched: RunDetail): boolean {
  return shown.state === fetched.state && shown.events.length === fetched.events.length && shown.events.at(-1)?.seq === fetched.events.at(-1)?.seq;
}

/** A controller wired to the real agent service, the browser's event source and the error reporter. */
export function createRunController(
  projectId: string,
  fileWritten: (path: string, content: string) => void,
  prepare: RunControllerDeps['prepare'],
  queries: QueryClient,
): RunController {
  return new RunController(projectId, fileWritten, {
    runs: agentApi.runs,
    queries,
    openStream: (url) => new EventSource(url),
    prepare,
    reporter: errorReporter,
    flushTelemetry: () => void telemetryApi.flush(),
    analytics: {
      runStarted: (run) =>
        void productAnalytics.runStarted({ engine: run.engine, template: run.template, cloud: run.inCloud, services: run.services }),
      runFinished: (state, id, telemetry) => void productAnalytics.runFinished(state, id, telemetry),
    },
  });
}
