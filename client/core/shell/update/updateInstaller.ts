import { invoke, listen } from '../../host/hostBridge';
import { DownloadProgress } from './progressText';

export interface InstallState {
  readonly installing: boolean;
  /** The progress text: "Starting…", a percentage or megabytes, "Restarting…", or empty. */
  readonly progress: string;
  /** The message of the last failed install, or null. */
  readonly error: string | null;
}

let state: InstallState = { installing: false, progress: '', error: null };
const watchers = new Set<() => void>();

function update(next: Partial<InstallState>): void {
  state = { ...state, ...next };
  for (const watcher of watchers) watcher();
}

/**
 * The update's install action, shared by the update notice and the settings section: downloads and
 * installs through the host's updater while following its progress, then restarts the application.
 */
export const updateInstaller = {
  state: (): InstallState => state,

  subscribe(watcher: () => void): () => void {
    watchers.add(watcher);
    return () => watchers.delete(watcher);
  },

  async install(): Promise<void> {
    if (state.installing) return;
    update({ installing: true, progress: 'Starting…', error: null });
    const progress = new DownloadProgress();
    let stop: (() => Promise<void>) | undefined;
    try {
      stop = await listen('updater-progress', (notice) => update({ progress: progress.take(notice, state.progress) }));
      await invoke('updater_download_and_install');
      await invoke('process_restart');
    } catch (error) {
      update({ installing: false, progress: '', error: error instanceof Error ? error.message : String(error) });
    } finally {
      stop?.().catch(() => undefined);
    }
  },
};
