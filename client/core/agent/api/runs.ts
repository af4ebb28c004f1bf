import { get, post } from './operation';
import { runEventsUrl } from './runEventsUrl';
import { runSmokeShot } from './runSmokeShot';
import type {
  BaselineAccepted,
  FeedbackReply,
  RevertReply,
  RunCreated,
  RunDetailWire,
  RunRequest,
  RunSummary,
  RunTelemetry,
} from './runTypes';

/** Agent runs: starting, steering, approving, undoing and rating them. */
export const runs = {
  create: (request: RunRequest) => post<RunCreated>('/runs', request),

  /** Always a "?"; a project id is followed by "&" even when the arms flag is not set. */
  list: (projectId?: string, arms = false) => {
    const project = projectId === undefined ? '' : `projectId=${encodeURIComponent(projectId)}&`;
    return get<RunSummary[]>(`/runs?${project}${arms ? 'arms=1' : ''}`);
  },

  /** The events are checked where they are used, together with those of the event stream. */
  get: (id: string) => get<RunDetailWire>(`/runs/${id}`),
  approve: (id: string, toolCallId: string, approved: boolean) =>
    post<unknown>(`/runs/${id}/approve`, { toolCallId, approved }),
  steer: (id: string, text: string) => post<unknown>(`/runs/${id}/steer`, { text }),
  cancel: (id: string) => post<unknown>(`/runs/${id}/cancel`),
  /** Without `afterSeq` the whole run is undone. */
  revert: (id: string, afterSeq?: number, force = false) =>
    post<RevertReply>(`/runs/${id}/revert`, { afterSeq, force }),
  acceptXrBaseline: (id: string, attempt: number) => post<BaselineAccepted>(`/runs/${id}/xr/${attempt}/accept`),
  smokeShot: runSmokeShot,
  telemetry: (id: string) => get<RunTelemetry>(`/runs/${id}/telemetry`),
  feedback: (id: string, object: Record<string, unknown>) => post<FeedbackReply>(`/runs/${id}/feedback`, object),
  eventsUrl: runEventsUrl,
};
