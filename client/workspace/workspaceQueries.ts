import { queryOptions } from '@tanstack/react-query';
import { agentApi } from '../core/agent/api/agentApi';
import { agentKeys } from '../core/agent/api/keys';
import type { ProjectRecord } from '../core/agent/api/projectTypes';
import { templateCatalogue, type TemplateKind } from '../core/templates/templateCatalogue';

const PROJECT_POLL_MS = 2000;
const USAGE_POLL_MS = 15_000;

/** Installing: the record has not arrived yet, or its packages are pending or being installed. */
export function isInstalling(project: ProjectRecord | undefined): boolean {
  return project === undefined || project.install === 'pending' || project.install === 'running';
}

/** The project record, read again every 2000 ms until its packages are done or failed. */
export function projectQuery(id: string) {
  return queryOptions({
    queryKey: agentKeys.project(id),
    queryFn: () => agentApi.projects.get(id),
    refetchInterval: (query) => {
      const install = query.state.data?.install;
      return install === 'done' || install === 'failed' ? false : PROJECT_POLL_MS;
    },
  });
}

export function filesQuery(id: string) {
  return queryOptions({ queryKey: agentKeys.files(id), queryFn: () => agentApi.projects.files(id) });
}

export function fileQuery(id: string, path: string) {
  return queryOptions({ queryKey: agentKeys.file(id, path), queryFn: () => agentApi.projects.readFile(id, path) });
}

export function usageQuery(id: string) {
  return queryOptions({
    queryKey: agentKeys.usage(id),
    queryFn: () => agentApi.usage(id),
    refetchInterval: USAGE_POLL_MS,
  });
}

/** A project is native when its template is a known one of a native engine; anything else is web. */
export function isNativeProject(project: ProjectRecord | undefined): boolean {
  return nativeKind(project) !== null;
}

/** The native engine of the project's template; null for a web project (or one whose template is unknown). */
export function nativeKind(project: ProjectRecord | undefined): Exclude<TemplateKind, 'web'> | null {
  const known = project === undefined ? undefined : templateCatalogue.lookup(project.template);
  return known === undefined || known.kind === 'web' ? null : known.kind;
}
