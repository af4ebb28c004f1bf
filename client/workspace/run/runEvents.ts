import type { RunEvent } from '../../core/agent/api/runTypes';

// The event kinds a run's stream carries, in the order the client subscribes to them. Anything else the
// service sends is ignored.
export const RUN_EVENT_KINDS = [
  'run_state',
  'context',
  'session',
  'text',
  'text_delta',
  'thinking_delta',
  'tool_call',
  'tool_result',
  'approval_required',
  'approval_resolved',
  'decision_made',
  'fast',
  'payment',
  'reverted',
  'fragment_update',
  'memory_saved',
  'memory_recalled',
  'usage',
  'guardrail',
  'verification',
  'error',
  'completion',
  'feedback',
] as const;

export type RunEventKind = (typeof RUN_EVENT_KINDS)[number];

/** The approval a running run waits for; at most one at a time. */
export interface PendingApproval {
  readonly toolCallId: string;
  readonly name: string;
  readonly risk: string;
  readonly preview?: string;
  readonly estimate?: string;
}

export const text = (value: unknown): string => (typeof value === 'string' ? value : '');
export const optionalText = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
export const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export function approvalOf(event: RunEvent['event']): PendingApproval {
  const preview = optionalText(event.preview);
  return {
    toolCallId: text(event.toolCallId),
    name: text(event.name),
    risk: text(event.risk),
    ...(preview !== undefined ? { preview } : {}),
  };
}

/**
 * The approval a run opened from its log still waits for: the newest approval event decides, and only a
 * running run can wait. Its estimate is the newest matching judgement.
 */
export function pendingFromLog(events: readonly RunEvent[], running: boolean): PendingApproval | null {
  if (!running) return null;
  for (let at = events.length - 1; at >= 0; at -= 1) {
    const event = (events[at] as RunEvent).event;
    if (event.type === 'approval_resolved') return null;
    if (event.type !== 'approval_required') continue;
    const approval = approvalOf(event);
    for (let later = events.length - 1; later >= 0; later -= 1) {
      const decision = (events[later] as RunEvent).event;
      if (decision.type === 'decision_made' && decision.toolCallId === approval.toolCallId) {
        return { ...approval, estimate: text(decision.summary) };
      }
    }
    return approval;
  }
  return null;
}
