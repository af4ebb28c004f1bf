import { useQuery } from '@tanstack/react-query';
import type { Components } from '../core/agent/api/settingsTypes';
import { browserDownloading, componentsQuery, downloadProgress } from '../core/agent/componentsRead';
import { healthProbe } from '../core/shell/healthProbe';
import styles from './homeScreen.module.css';

/** The notice's text, or null when there is nothing to say (no record, no download, or a browser in place). */
export function browserDownloadText(components: Components | undefined): { text: string; failed: boolean } | null {
  const browser = components?.browser;
  const download = browser?.download;
  if (!browser || !download || browser.path) return null;
  if (browserDownloading(components)) {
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
  const components = useQuery(componentsQuery(health.isSuccess));
  const notice = browserDownloadText(components.data);
  if (notice === null) return null;
  return (
    <p className={notice.failed ? styles.warning : styles.note}>
      {notice.text}
    </p>
  );
}
