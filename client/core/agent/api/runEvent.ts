// Every kind of event a run logs, with the fields the client reads, and the one place where what the service
// sent becomes a typed event. A new kind is one more member of `RunEventBody` and one more entry in `DECODERS`
// (the compiler asks for it); everything downstream switches on `event.type` and reads typed fields.
//
// Decoding is lenient where leniency loses nothing and strict where a guess would show something wrong: a
// field that is missing (or null) reads as its neutral value (empty text, 0, false, no items), as the rows
// always showed it; a field that is there with the wrong type makes the whole event malformed. A kind the
// client does not know is ignored, not malformed: the service may log kinds a newer client reads.

export interface RunStateEvent {
  readonly type: 'run_state';
  readonly state: string;
}

export interface ContextPiece {
  readonly id: string;
  readonly source: string;
  readonly label: string;
  readonly tokens: number;
  readonly reason: string;
  readonly content?: string;
}

export interface ContextEvent {
  readonly type: 'context';
  readonly pieces: readonly ContextPiece[];
  readonly promptHash?: string;
}

export interface SessionEvent {
  readonly type: 'session';
  readonly engine: string;
  readonly model: string;
  readonly tools: readonly string[];
}

export interface TextEvent {
  readonly type: 'text';
  readonly text: string;
}

/** A message's text is shown only from its `text` event; the deltas carry nothing the client reads. */
export interface TextDeltaEvent {
  readonly type: 'text_delta';
}

export interface ThinkingDeltaEvent {
  readonly type: 'thinking_delta';
  readonly delta: string;
}

/** The arguments a tool call row names; tools send many more, of any shape. */
export interface ToolArgs {
  readonly file_path?: string;
  readonly command?: string;
  readonly pattern?: string;
}

export interface ToolCallEvent {
  readonly type: 'tool_call';
  readonly name: string;
  readonly args: ToolArgs;
}

export interface ToolResultEvent {
  readonly type: 'tool_result';
  readonly name: string;
  readonly isError: boolean;
  readonly summary: string;
}

export interface ApprovalRequiredEvent {
  readonly type: 'approval_required';
  readonly toolCallId: string;
  readonly name: string;
  readonly risk: string;
  readonly preview?: string;
}

export interface ApprovalResolvedEvent {
  readonly type: 'approval_resolved';
}

export interface DecisionMadeEvent {
  readonly type: 'decision_made';
  readonly point: string;
  readonly summary: string;
  readonly applied: boolean;
  readonly provider: string;
  readonly confidenceSource?: string;
  readonly toolCallId?: string;
  /** What System One was asked, and what it said: `yes` or `no`, absent when nobody answered. */
  readonly question?: string;
  readonly answer?: string;
  /** Of the answer given, from 0.5 to 1. */
  readonly confidence?: number;
  readonly ms?: number;
}

export interface FastEvent {
  readonly type: 'fast';
  readonly kind: string;
  readonly ok: boolean;
  readonly ms: number;
  readonly note?: string;
}

export interface PaymentJudge {
  readonly provider: string;
  readonly source: string;
  /** The judge's answers by question; shown as they come. */
  readonly answers: Readonly<Record<string, unknown>>;
}

export interface PaymentEvent {
  readonly type: 'payment';
  readonly outcome: string;
  readonly usd: number;
  readonly host: string;
  readonly by: string;
  readonly reason: string;
  readonly need: string;
  readonly judge?: PaymentJudge;
}

export interface RevertedEvent {
  readonly type: 'reverted';
  readonly files: readonly string[];
}

export interface FragmentUpdateEvent {
  readonly type: 'fragment_update';
  readonly filePath: string;
  readonly code: string;
  /** The content before; null when the file did not exist, absent when the service did not say. */
  readonly before?: string | null;
}

export interface MemorySavedEvent {
  readonly type: 'memory_saved';
  readonly scope: string;
  readonly items: readonly { readonly kind: string; readonly title: string }[];
}

export interface MemoryRecalledEvent {
  readonly type: 'memory_recalled';
  readonly items: readonly { readonly scope: string; readonly kind: string; readonly title: string }[];
  readonly afterFailure: boolean;
}

export interface UsageFigures {
  readonly costUsd: number;
  readonly input: number;
  readonly cacheRead: number;
  readonly cacheWrite: number;
}

export interface UsageEvent {
  readonly type: 'usage';
  readonly usage: UsageFigures;
}

export interface GuardrailEvent {
  readonly type: 'guardrail';
  readonly kind: string;
  readonly detail: string;
  readonly action: string;
}

export interface VerificationEvent {
  readonly type: 'verification';
  readonly pass: boolean;
  readonly kind: string;
  /** From 1. */
  readonly attempt: number;
  readonly summary: string;
  /** A smoke-check picture exists. */
  readonly screenshot: boolean;
  /** A new XR baseline can be accepted. */
  readonly baseline: boolean;
}

export interface RunErrorEvent {
  readonly type: 'error';
  readonly message: string;
}

export interface CompletionEvent {
  readonly type: 'completion';
  /** `success` or another word. */
  readonly status: string;
  readonly summary?: string;
}

export interface FeedbackEvent {
  readonly type: 'feedback';
  /** The `seq` of the rated event. */
  readonly targetSeq: number;
  readonly rating: 'up' | 'down' | 'none';
}

export type RunEventBody =
  | RunStateEvent
  | ContextEvent
  | SessionEvent
  | TextEvent
  | TextDeltaEvent
  | ThinkingDeltaEvent
  | ToolCallEvent
  | ToolResultEvent
  | ApprovalRequiredEvent
  | ApprovalResolvedEvent
  | DecisionMadeEvent
  | FastEvent
  | PaymentEvent
  | RevertedEvent
  | FragmentUpdateEvent
  | MemorySavedEvent
  | MemoryRecalledEvent
  | UsageEvent
  | GuardrailEvent
  | VerificationEvent
  | RunErrorEvent
  | CompletionEvent
  | FeedbackEvent;

export type RunEventKind = RunEventBody['type'];
export type RunEventOf<K extends RunEventKind> = Extract<RunEventBody, { type: K }>;

/** One entry of a run's log, checked; the same record arrives over the event stream. */
export interface RunEvent<Body extends RunEventBody = RunEventBody> {
  readonly runId: string;
  /** Non-negative, strictly increasing and unique within the run. */
  readonly seq: number;
  /** Milliseconds since the Unix epoch. */
  readonly ts: number;
  readonly event: Body;
}

/** A log entry as the service sends it, before it is checked. */
export interface RunEventWire {
  readonly runId: string;
  readonly seq: number;
  readonly ts: number;
  readonly event: { readonly type: string; readonly [member: string]: unknown };
}

/** An event that is there but cannot be read; it is dropped and the reason reaches the global error handling. */
export class MalformedRunEvent extends Error {
  constructor(what: string) {
    super(`A run event could not be read: ${what}`);
    this.name = 'MalformedRunEvent';
  }
}

type Raw = Readonly<Record<string, unknown>>;

const isRecord = (value: unknown): value is Raw => typeof value === 'object' && value !== null && !Array.isArray(value);
const absent = (value: unknown) => value === undefined || value === null;

function wrong(field: string, wanted: string, value: unknown): never {
  throw new MalformedRunEvent(`${field} should be ${wanted}, not ${Array.isArray(value) ? 'a list' : typeof value}`);
}

function str(raw: Raw, field: string): string {
  const value = raw[field];
  if (absent(value)) return '';
  return typeof value === 'string' ? value : wrong(field, 'text', value);
}

function optStr(raw: Raw, field: string): string | undefined {
  const value = raw[field];
  if (absent(value)) return undefined;
  return typeof value === 'string' ? value : wrong(field, 'text', value);
}

function num(raw: Raw, field: string): number {
  const value = raw[field];
  if (absent(value)) return 0;
  return typeof value === 'number' && Number.isFinite(value) ? value : wrong(field, 'a number', value);
}

function optNum(raw: Raw, field: string): number | undefined {
  return absent(raw[field]) ? undefined : num(raw, field);
}

function bool(raw: Raw, field: string): boolean {
  const value = raw[field];
  if (absent(value)) return false;
  return typeof value === 'boolean' ? value : wrong(field, 'true or false', value);
}

function record(raw: Raw, field: string): Raw {
  const value = raw[field];
  if (absent(value)) return {};
  return isRecord(value) ? value : wrong(field, 'an object', value);
}

function list<T>(raw: Raw, field: string, item: (entry: unknown, at: string) => T): T[] {
  const value = raw[field];
  if (absent(value)) return [];
  if (!Array.isArray(value)) return wrong(field, 'a list', value);
  return value.map((entry, at) => item(entry, `${field}[${at}]`));
}

const textItem = (entry: unknown, at: string): string => (typeof entry === 'string' ? entry : wrong(at, 'text', entry));

function recordItem<T>(read: (item: Raw) => T): (entry: unknown, at: string) => T {
  return (entry, at) => (isRecord(entry) ? read(entry) : wrong(at, 'an object', entry));
}

/** Leaves out optional fields that were not sent, so that "absent" and "there" stay apart. */
function defined<T extends object>(value: T): T {
  for (const key of Object.keys(value) as (keyof T)[]) if (value[key] === undefined) delete value[key];
  return value;
}

const toolArgs = (raw: Raw): ToolArgs => {
  const args = record(raw, 'args');
  // Tools send any arguments; only these three are read, and only as text.
  const pick = (field: string) => (typeof args[field] === 'string' ? (args[field] as string) : undefined);
  return defined({ file_path: pick('file_path'), command: pick('command'), pattern: pick('pattern') });
};

function rating(raw: Raw): FeedbackEvent['rating'] {
  const value = str(raw, 'rating');
  return value === 'up' || value === 'down' ? value : 'none';
}

/**
 * How each kind is read, in the order the client subscribes to the stream. Each reader throws
 * `MalformedRunEvent` for a field with the wrong type.
 */
const DECODERS: { readonly [K in RunEventKind]: (raw: Raw) => RunEventOf<K> } = {
  run_state: (raw) => ({ type: 'run_state', state: str(raw, 'state') }),
  context: (raw) =>
    defined({
      type: 'context',
      pieces: list(
        raw,
        'pieces',
        recordItem((piece) =>
          defined({
            id: str(piece, 'id'),
            source: str(piece, 'source'),
            label: str(piece, 'label'),
            tokens: num(piece, 'tokens'),
            reason: str(piece, 'reason'),
            content: optStr(piece, 'content'),
          }),
        ),
      ),
      promptHash: optStr(raw, 'promptHash'),
    }),
  session: (raw) => ({ type: 'session', engine: str(raw, 'engine'), model: str(raw, 'model'), tools: list(raw, 'tools', textItem) }),
  text: (raw) => ({ type: 'text', text: str(raw, 'text') }),
  text_delta: () => ({ type: 'text_delta' }),
  thinking_delta: (raw) => ({ type: 'thinking_delta', delta: str(raw, 'delta') }),
  tool_call: (raw) => ({ type: 'tool_call', name: str(raw, 'name'), args: toolArgs(raw) }),
  tool_result: (raw) => ({ type: 'tool_result', name: str(raw, 'name'), isError: bool(raw, 'isError'), summary: str(raw, 'summary') }),
  approval_required: (raw) =>
    defined({
      type: 'approval_required',
      toolCallId: str(raw, 'toolCallId'),
      name: str(raw, 'name'),
      risk: str(raw, 'risk'),
      preview: optStr(raw, 'preview'),
    }),
  approval_resolved: () => ({ type: 'approval_resolved' }),
  decision_made: (raw) =>
    defined({
      type: 'decision_made',
      point: str(raw, 'point'),
      summary: str(raw, 'summary'),
      applied: bool(raw, 'applied'),
      provider: str(raw, 'provider'),
      confidenceSource: optStr(raw, 'confidenceSource'),
      toolCallId: optStr(raw, 'toolCallId'),
      question: optStr(raw, 'question'),
      answer: optStr(raw, 'answer'),
      confidence: optNum(raw, 'confidence'),
      ms: optNum(raw, 'ms'),
    }),
  fast: (raw) => defined({ type: 'fast', kind: str(raw, 'kind'), ok: bool(raw, 'ok'), ms: num(raw, 'ms'), note: optStr(raw, 'note') }),
  payment: (raw) => {
    const judge = raw.judge;
    return defined({
      type: 'payment',
      outcome: str(raw, 'outcome'),
      usd: num(raw, 'usd'),
      host: str(raw, 'host'),
      by: str(raw, 'by'),
      reason: str(raw, 'reason'),
      need: str(raw, 'need'),
      judge: absent(judge)
        ? undefined
        : isRecord(judge)
          ? { provider: str(judge, 'provider'), source: str(judge, 'source'), answers: record(judge, 'answers') }
          : wrong('judge', 'an object', judge),
    });
  },
  reverted: (raw) => ({ type: 'reverted', files: list(raw, 'files', textItem) }),
  fragment_update: (raw) => {
    const before = raw.before;
    const event: FragmentUpdateEvent = { type: 'fragment_update', filePath: str(raw, 'filePath'), code: str(raw, 'code') };
    if (before === undefined) return event;
    if (before !== null && typeof before !== 'string') wrong('before', 'text or null', before);
    return { ...event, before };
  },
  memory_saved: (raw) => ({
    type: 'memory_saved',
    scope: str(raw, 'scope'),
    items: list(raw, 'items', recordItem((item) => ({ kind: str(item, 'kind'), title: str(item, 'title') }))),
  }),
  memory_recalled: (raw) => ({
    type: 'memory_recalled',
    items: list(raw, 'items', recordItem((item) => ({ scope: str(item, 'scope'), kind: str(item, 'kind'), title: str(item, 'title') }))),
    afterFailure: bool(raw, 'afterFailure'),
  }),
  usage: (raw) => {
    const usage = record(raw, 'usage');
    return {
      type: 'usage',
      usage: { costUsd: num(usage, 'costUsd'), input: num(usage, 'input'), cacheRead: num(usage, 'cacheRead'), cacheWrite: num(usage, 'cacheWrite') },
    };
  },
  guardrail: (raw) => ({ type: 'guardrail', kind: str(raw, 'kind'), detail: str(raw, 'detail'), action: str(raw, 'action') }),
  verification: (raw) => ({
    type: 'verification',
    pass: bool(raw, 'pass'),
    kind: str(raw, 'kind'),
    attempt: num(raw, 'attempt'),
    summary: str(raw, 'summary'),
    screenshot: Boolean(raw.screenshot),
    baseline: Boolean(raw.baseline),
  }),
  error: (raw) => ({ type: 'error', message: str(raw, 'message') }),
  completion: (raw) => defined({ type: 'completion', status: str(raw, 'status'), summary: optStr(raw, 'summary') }),
  feedback: (raw) => ({ type: 'feedback', targetSeq: num(raw, 'targetSeq'), rating: rating(raw) }),
};

/** The kinds a run's stream carries, in the order the client subscribes to them. */
export const RUN_EVENT_KINDS = Object.keys(DECODERS) as readonly RunEventKind[];

const isKind = (type: string): type is RunEventKind => Object.hasOwn(DECODERS, type);

/**
 * The typed event of one log entry; null for a kind the client does not know. Throws `MalformedRunEvent`
 * when the entry or one of its kind's fields cannot be read.
 */
export function decodeRunEvent(raw: unknown): RunEvent | null {
  if (!isRecord(raw)) return wrong('the event', 'an object', raw);
  const { runId, seq, ts, event } = raw;
  if (typeof runId !== 'string') wrong('runId', 'text', runId);
  if (typeof seq !== 'number' || !Number.isInteger(seq) || seq < 0) wrong('seq', 'a whole number from 0', seq);
  if (typeof ts !== 'number' || !Number.isFinite(ts)) wrong('ts', 'a number', ts);
  if (!isRecord(event)) return wrong('event', 'an object', event);
  const type = event.type;
  if (typeof type !== 'string') return wrong('type', 'text', type);
  if (!isKind(type)) return null;
  return { runId, seq, ts, event: DECODERS[type](event) as RunEventBody };
}

/**
 * The typed events of a run's log, in the order given. Unknown kinds are left out; a malformed event is left
 * out and handed to `malformed`, so that one bad entry does not cost the rest of the run.
 */
export function decodeRunEvents(raw: unknown, malformed: (error: MalformedRunEvent) => void): RunEvent[] {
  if (!Array.isArray(raw)) {
    if (!absent(raw)) malformed(new MalformedRunEvent(`the events should be a list, not ${typeof raw}`));
    return [];
  }
  const events: RunEvent[] = [];
  for (const entry of raw) {
    try {
      const event = decodeRunEvent(entry);
      if (event !== null) events.push(event);
    } catch (error) {
      if (!(error instanceof MalformedRunEvent)) throw error;
      malformed(error);
    }
  }
  return events;
}
