import type { UpdaterProgress } from '../../host/updater';

/** What the install shows of the download: whole percent when the total is known, else megabytes. */
export class DownloadProgress {
  #total = 0;
  #downloaded = 0;

  /** Takes one notice and returns the progress text it leads to. */
  take(notice: UpdaterProgress, current: string): string {
    switch (notice.kind) {
      case 'started':
        this.#total = notice.contentLength ?? 0;
        this.#downloaded = 0;
        return current;
      case 'progress':
        this.#downloaded += notice.chunkLength;
        return this.#total > 0
          ? `${Math.round((this.#downloaded / this.#total) * 100)}%`
          : `${(this.#downloaded / 1_000_000).toFixed(1)} MB`;
      case 'finished':
        return 'Restarting…';
      default:
        return current;
    }
  }
}
