import { useQuery } from '@tanstack/react-query';
import { useSyncExternalStore } from 'react';
import { invoke, isInsideHost } from '../../host/hostBridge';
import type { UpdateInfo } from '../../host/updater';
import { updateInstaller, type InstallState } from './updateInstaller';

export const UPDATE_FRESH_MS = 3_600_000;
export const UPDATE_INTERVAL_MS = 21_600_000;

export const updateKeys = { check: () => ['app-update'] as const, appInfo: () => ['app-info'] as const };

export interface UpdateCheck {
  /** The newer release, or null when there is none (or the check has not answered or failed). */
  readonly update: UpdateInfo | null;
  readonly checking: boolean;
  /** True once a check has answered (with an update or with none). */
  readonly checked: boolean;
  /** Why the last check failed (for example "the updater is disabled: …"), or null. */
  readonly checkError: string | null;
  /** Runs the check again. */
  recheck(): void;
  readonly install: InstallState & { run(): Promise<void> };
}

/**
 * Whether a newer version exists, asked of the host's updater inside the desktop host only: fresh for an
 * hour, asked again every six hours while the page is visible, never retried after a failure (a disabled
 * updater thus fails once, quietly). Also the install action with its progress.
 */
export function useUpdateCheck(): UpdateCheck {
  const query = useQuery({
    queryKey: updateKeys.check(),
    queryFn: () => invoke('updater_check'),
    enabled: isInsideHost(),
    staleTime: UPDATE_FRESH_MS,
    refetchInterval: UPDATE_INTERVAL_MS,
    refetchIntervalInBackground: false,
    retry: false,
  });
  const install = useSyncExternalStore(updateInstaller.subscribe, updateInstaller.state);
  return {
    update: query.data ?? null,
    checking: query.isFetching,
    checked: query.isSuccess,
    checkError: query.error === null ? null : query.error.message,
    recheck: () => void query.refetch(),
    install: { ...install, run: updateInstaller.install },
  };
}

/** The running application's version as the desktop host reports it: asked once, or null until known. */
export function useHostAppVersion(): string | null {
  const query = useQuery({
    queryKey: updateKeys.appInfo(),
    queryFn: () => invoke('app_info'),
    enabled: isInsideHost(),
    staleTime: Infinity,
    retry: false,
  });
  return query.data?.version ?? null;
}
