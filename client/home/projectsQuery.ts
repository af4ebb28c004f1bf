import { queryOptions } from '@tanstack/react-query';
import { agentApi } from '../core/agent/api/agentApi';
import { agentKeys } from '../core/agent/api/keys';
import type { ProjectSummary } from '../core/agent/api/projectTypes';

/** How often the list is read again while a project's packages are still being installed. */
export const INSTALL_POLL_MS = 2000;

/** True while any project's installation waits or runs. */
export function installRunning(projects: readonly ProjectSummary[] | undefined): boolean {
  return projects?.some((project) => project.install === 'running' || project.install === 'pending') ?? false;
}

/** The `projects` read; it is polled only while an installation waits or runs. */
export const projectsQuery = queryOptions({
  queryKey: agentKeys.projects(),
  queryFn: async () => {
    const projects = await agentApi.projects.list();
    if (!Array.isArray(projects)) throw new Error('The agent service did not send a list of projects.');
    return projects;
  },
  refetchInterval: (query) => (installRunning(query.state.data) ? INSTALL_POLL_MS : false),
});
