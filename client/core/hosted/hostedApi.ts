import { flushFeedback, sendFeedback } from './feedbackQueue';
import { hostedRequest } from './hostedRequest';
import { telemetryApi } from './telemetryApi';

// The team an account belongs to, the experiment a run takes part in, and the ratings of agent messages.

export interface TeamMember {
  readonly userId: string;
  readonly email: string;
  readonly role: string;
}

export interface TeamInvitation {
  readonly id: string;
  readonly email: string;
}

export interface Team {
  readonly name: string;
  readonly role: string;
  readonly members: readonly TeamMember[];
  readonly invitations: readonly TeamInvitation[];
}

export interface TeamReply {
  readonly team: Team | null;
  /** Teams that invited this account. */
  readonly invited: readonly { readonly id: string; readonly teamName: string }[];
}

export interface Assignment {
  readonly experiment: string;
  readonly arm: string;
  readonly variant?: unknown;
  readonly prompts?: unknown;
}

/** Launch waits for the assignment; past this it starts the run without one. */
export const ASSIGNMENT_TIMEOUT_MS = 1500;

// Ids go into paths as the service gave them; values in a query string are encoded.

export const team = {
  get: () => hostedRequest<TeamReply>('/api/team'),
  rename: (name: string) => hostedRequest<unknown>('/api/team', { method: 'POST', body: { name } }),
  invite: (email: string) => hostedRequest<unknown>('/api/team/invitations', { method: 'POST', body: { email } }),
  revoke: (id: string) => hostedRequest<unknown>(`/api/team/invitations/${id}`, { method: 'DELETE' }),
  answer: (id: string, action: 'accept' | 'decline') =>
    hostedRequest<unknown>(`/api/team/invitations/${id}`, { method: 'POST', body: { action } }),
  remove: (userId: string) => hostedRequest<unknown>(`/api/team/members/${userId}`, { method: 'DELETE' }),
  setRole: (userId: string, role: 'member' | 'admin') =>
    hostedRequest<unknown>(`/api/team/members/${userId}`, { method: 'POST', body: { role } }),
};

const present = (value: unknown): value is string => typeof value === 'string' && value !== '';

export const hostedApi = {
  team,

  /**
   * The experiment arm a run takes part in, or null: with telemetry off (then nothing is asked), without
   * an account, when the service is slow or fails, or when it assigns nothing.
   */
  async assignment(engine: string, template?: string): Promise<Assignment | null> {
    if (!telemetryApi.enabled()) return null;
    const query = `engine=${encodeURIComponent(engine)}` + (template === undefined ? '' : `&template=${encodeURIComponent(template)}`);
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), ASSIGNMENT_TIMEOUT_MS);
    try {
      const reply = await hostedRequest<Record<string, unknown>>(`/api/experiments/assignment?${query}`, {
        signal: abort.signal,
      });
      if (!present(reply.experiment) || !present(reply.arm)) return null;
      return {
        experiment: reply.experiment,
        arm: reply.arm,
        ...(reply.variant !== undefined ? { variant: reply.variant } : {}),
        ...(reply.prompts !== undefined ? { prompts: reply.prompts } : {}),
      };
    } catch {
      return null;
    } finally {
      clearTimeout(timer);
    }
  },

  /** A rating's payload as the agent service returned it: queued, then the queue is sent. */
  feedback: sendFeedback,
  flushFeedback,
};
