import { get, post } from './operation';
import type { ProjectCloud } from './projectTypes';
import type { CloudTeamProject } from './settingsTypes';

/** Credentials of a cloud provider, as its settings card collects them (possibly empty). */
export type CloudCredentials = Readonly<Record<string, unknown>>;

/** Moving a project to a cloud provider and back, and sharing it with a team. */
export const cloud = {
  info: (id: string) => get<ProjectCloud | null>(`/projects/${id}/cloud`),
  moveUp: (id: string, provider: string, credentials: CloudCredentials, extra: Record<string, unknown> = {}) =>
    post<unknown>(`/projects/${id}/cloud`, { provider, credentials, ...extra }),
  update: (id: string, credentials: CloudCredentials) => post<unknown>(`/projects/${id}/cloud/update`, { credentials }),
  share: (id: string, credentials: CloudCredentials, share: boolean) =>
    post<unknown>(`/projects/${id}/cloud/share`, { credentials, share }),
  leave: (id: string) => post<unknown>(`/projects/${id}/cloud/leave`, {}),
  team: (credentials: CloudCredentials) =>
    post<{ projects: CloudTeamProject[] }>('/cloud/team', { credentials }),
  /** The team reference is encoded: it is not an identifier of ours. */
  join: (ref: string, credentials: CloudCredentials) =>
    post<{ projectId: string }>(`/cloud/team/${encodeURIComponent(ref)}/join`, { credentials }),
  status: (id: string, credentials: CloudCredentials) => post<unknown>(`/projects/${id}/cloud/status`, { credentials }),
  back: (id: string, credentials: CloudCredentials) => post<unknown>(`/projects/${id}/cloud/return`, { credentials }),
  pause: (id: string, credentials: CloudCredentials) => post<unknown>(`/projects/${id}/cloud/pause`, { credentials }),
  resume: (id: string, credentials: CloudCredentials) => post<unknown>(`/projects/${id}/cloud/resume`, { credentials }),
  restore: (id: string, credentials: CloudCredentials) =>
    post<unknown>(`/projects/${id}/cloud/restore`, { credentials }),
};
