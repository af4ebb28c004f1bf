import { useQuery } from '@tanstack/react-query';
import { agentApi } from '../core/agent/api/agentApi';
import { agentKeys } from '../core/agent/api/keys';
import type { Components } from '../core/agent/api/settingsTypes';
import { healthProbe } from '../core/shell/healthProbe';
import styles from './homeScreen.module.css';

/** How often the record is read again while the browser is being downloaded or unpacked. */
export const DOWNLOAD_POLL_MS = 1000;

type Download = NonNullable<Components['browser']['download']>;

function downloading(components: Components | undefined): boolean {
  const status = components?.browser?.download?.status;
  return status === 'downloading' || status === 'unpacking';
}

/** "Unpacking…", "{p}% of {m} MB" when the size is known, else "Starting…". */
export function downloadProgress(download: Download): string {
  if (download.status === 'unpacking') return 'Unpacking…';
  const total = download.total ?? 0;
  if (total > 0) return `${Math.round((100 * (download.done ?? 0)) / total)}% of ${Math.round(total / 1_000_000)} MB`;
  return 'Starting…';
}

/** The notice's text, or null when there is nothing to say (no record, no download, or a browser in place). */
export function browserDownloadText(components: Components | undefined): { text: string; failed: boolean } | null {
  const browser = components?.browser;
  const download = browser?.download;
  if (!browser || !download || browser.path) return null;
  if (downloading(components)) {
    return {
      text: `Getting the browser that checks your scenes. ${downloadProgress(download)} You can start building now.`,
      failed: false,
    };
  }
  if (download.status === 'failed') {
    return {
      text: `The browser that checks your scenes could not be downloaded (${download.error ?? ''}). Runs still work; the check that a scene loads is skipped. Try again in Settings → Components.`,
      failed: true,
    };
  }
  return null;
}

/** What became of the download of the browser that checks scenes, while it matters. */
export function BrowserDownloadNotice() {
  const health = useQuery(healthProbe);
  const components = useQuery({
    queryKey: agentKeys.components(),
    queryFn: () => agentApi.components.get(),
    enabled: health.isSuccess,
    refetchInterval: (query) => (downloading(query.state.data) ? DOWNLOAD_POLL_MS : false),
  });
  const notice = browserDownloadText(components.data);
  if (notice === null) return null;
  return (
    <p className={notice.failed ? styles.warning : styles.note}>
      {notice.text}
    </p>
  );
}
