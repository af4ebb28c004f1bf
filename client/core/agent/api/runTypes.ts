import type { RunEvent } from './runEvent';

// Runs as the agent service reports them.

export type RunState = 'queued' | 'completed' | 'failed' | 'cancelled' | (string & {});

export const TERMINAL_RUN_STATES: ReadonlySet<string> = new Set(['completed', 'failed', 'cancelled']);

export interface RunSummary {
  readonly id: string;
  /** Milliseconds since the Unix epoch. */
  readonly createdAt: number;
  readonly state: RunState;
  readonly prompt: string;
}

export type { ContextPiece, RunEvent, RunEventBody, RunEventKind, RunEventWire } from './runEvent';

/** A run as `runs.get` reports it: its whole log, checked, in ascending `seq` order. */
export interface RunDetail {
  readonly id: string;
  readonly state: RunState;
  readonly events: readonly RunEvent[];
}

/** `runs.get`'s reply as the service sends it, before its events are checked. */
export interface RunDetailWire {
  readonly id: string;
  readonly state: RunState;
  readonly events: readonly unknown[];
}

/**
 * What `runs.create` sends: the prompt, the project and the engine, and whatever else the run launch
 * adds (provider, budget, selection, plugins, …).
 */
export interface RunRequest {
  readonly prompt: string;
  readonly projectId: string;
  readonly engine: string;
  readonly [member: string]: unknown;
}

export interface RunCreated {
  readonly runId: string;
}

export interface RevertReply {
  readonly restored: readonly string[];
  readonly deleted: readonly string[];
  readonly unknown: readonly string[];
  readonly conflicts: readonly string[];
}

export interface FeedbackReply {
  /** The `feedback` event the service logged, as sent. */
  readonly event: unknown;
  readonly payload: Record<string, unknown>;
}

export interface BaselineAccepted {
  readonly updated: readonly string[];
}

/** The summary of a finished run that telemetry and analytics upload. */
export interface RunTelemetry {
  readonly engine: string;
  readonly model: string;
  readonly template: string;
  readonly host: string;
  readonly durationMs: number;
  readonly toolCalls: number;
  readonly repairs: number;
  readonly approvals: number;
  readonly denials: number;
  readonly buildFirstPass?: boolean;
  readonly costUsd: number;
  readonly inputTokens: number;
  readonly outputTokens: number;
  readonly fastEdits: number;
  readonly codeSearches: number;
  readonly compactions: number;
  readonly [member: string]: unknown;
}
