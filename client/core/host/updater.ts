// The host's updater and process facilities. When the deployment has no update key, every updater command
// fails with "the updater is disabled: …".

/** A newer release than the running one, as the signed manifest describes it. */
export interface UpdateInfo {
  readonly version: string;
  readonly currentVersion: string;
  readonly notes: string;
  readonly pubDate: string;
}

/** Notices of a running download: its start (with the total size when known), each chunk, its end. */
export type UpdaterProgress =
  | { readonly kind: 'started'; readonly contentLength: number | null }
  | { readonly kind: 'progress'; readonly chunkLength: number }
  | { readonly kind: 'finished' };

declare module './hostBridge' {
  interface HostCommands {
    updater_check: { args: undefined; result: UpdateInfo | null };
    updater_download_and_install: { args: undefined; result: null };
    process_restart: { args: undefined; result: null };
  }
  interface HostEvents {
    'updater-progress': UpdaterProgress;
  }
}

export {};
