export { RUN_EVENT_KINDS, type RunEventKind } from '../../core/agent/api/runEvent';

/** The approval a running run waits for; at most one at a time. */
export interface PendingApproval {
  readonly toolCallId: string;
  readonly name: string;
  readonly risk: string;
  readonly preview?: string;
  readonly estimate?: string;
}
