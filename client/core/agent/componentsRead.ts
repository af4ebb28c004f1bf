// The components record (the runtime that runs projects and the browser that checks scenes) as both the
// home screen's download notice and the Components settings read it: one key, one polling rule and one
// progress text, so the two never disagree about how far the download is.
import { queryOptions } from '@tanstack/react-query';
import { agentApi } from './api/agentApi';
import { agentKeys } from './api/keys';
import type { Components } from './api/settingsTypes';

/** How often the record is read again while the browser is being downloaded or unpacked. */
export const COMPONENTS_POLL_MS = 1000;

export type BrowserDownload = NonNullable<Components['browser']['download']>;

/** True while the agent is downloading or unpacking the browser. */
export function browserDownloading(components: Components | undefined): boolean {
  const status = components?.browser?.download?.status;
  return status === 'downloading' || status === 'unpacking';
}

/** "Unpacking…", "{p}% of {m} MB" when the size is known, else "Starting…". */
export function downloadProgress(download: BrowserDownload): string {
  if (download.status === 'unpacking') return 'Unpacking…';
  const total = download.total ?? 0;
  if (total > 0) return `${Math.round((100 * (download.done ?? 0)) / total)}% of ${Math.round(total / 1_000_000)} MB`;
  return 'Starting…';
}

/** The keyed read, fetched again every second while a download is under way. */
export function componentsQuery(enabled = true) {
  return queryOptions({
    queryKey: agentKeys.components(),
    queryFn: () => agentApi.components.get(),
    enabled,
    refetchInterval: (query) => (browserDownloading(query.state.data) ? COMPONENTS_POLL_MS : false),
  });
}
