import { useQuery } from '@tanstack/react-query';
import { Share2 } from 'lucide-react';
import { useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import type { KeptCapture } from '../../core/agent/api/projectTypes';
import { openExternal } from '../../core/host/openExternal';
import { siteAddress } from '../../core/hosted/hostedAddress';
import { CaptureViewer } from './captureViewer';
import { captureTimeText, linkedInPostUrl, shareText, xPostUrl } from './captureText';
import { useObjectUrl } from './objectUrl';
import styles from './captures.module.css';

/** A thumbnail's bytes stay cached this long after it was last shown, so going back to the tab is instant. */
export const THUMBNAIL_KEPT_MS = 60_000;

export interface CapturesTabProps {
  projectId: string;
  projectName: string;
  publishedUrl: string | undefined;
}

/** The project's picture, the kept captures and a text to share the project with. */
export function CapturesTab({ projectId, projectName, publishedUrl }: CapturesTabProps) {
  // The cover changes only through this client (which marks it stale) or a check by the agent; a missing
  // cover is an answer, not a failure to retry.
  const cover = useQuery({
    queryKey: agentKeys.cover(projectId),
    queryFn: () => agentApi.captures.cover(projectId),
    retry: false,
    staleTime: Number.POSITIVE_INFINITY,
  });
  const list = useQuery({ queryKey: agentKeys.captures(projectId), queryFn: () => agentApi.captures.list(projectId) });
  const coverUrl = useObjectUrl(cover.data);
  const [viewing, setViewing] = useState<{ capture: KeptCapture; picture: Blob } | null>(null);
  const captures = list.data?.captures ?? [];
  return (
    <div className={styles.tab}>
      <h3 className={styles.sectionTitle}>The project&apos;s picture</h3>
      {coverUrl !== null && !cover.isError && <img src={coverUrl} alt="The project's picture" className={styles.cover} />}
      {cover.isError && (
        <p className={styles.line}>None yet. It is taken when the agent has checked the app, or choose a capture.</p>
      )}
      <h3 className={styles.sectionTitle}>Captures{captures.length > 0 && ` (${captures.length})`}</h3>
      {list.isError && (
        <p role="alert" className={styles.warning}>
          {list.error.message}
        </p>
      )}
      {list.isSuccess && captures.length === 0 && (
        <p className={styles.line}>Press Capture above the preview to take a picture of what you see there.</p>
      )}
      {captures.length > 0 && (
        <ul className={styles.grid}>
          {captures.map((capture) => (
            <li key={capture.name}>
              <Thumbnail projectId={projectId} capture={capture} onOpen={(picture) => setViewing({ capture, picture })} />
            </li>
          ))}
        </ul>
      )}
      <ShareSection projectName={projectName} publishedUrl={publishedUrl} />
      {viewing !== null && (
        <CaptureViewer
          projectId={projectId}
          projectName={projectName}
          capture={viewing.capture}
          picture={viewing.picture}
          onClose={() => setViewing(null)}
        />
      )}
    </div>
  );
}

function Thumbnail({ projectId, capture, onOpen }: { projectId: string; capture: KeptCapture; onOpen(picture: Blob): void }) {
  const image = useQuery({
    queryKey: agentKeys.capture(projectId, capture.name),
    queryFn: () => agentApi.captures.image(projectId, capture.name),
    staleTime: Number.POSITIVE_INFINITY,
    gcTime: THUMBNAIL_KEPT_MS,
  });
  const url = useObjectUrl(image.data);
  const taken = captureTimeText(capture.at);
  return (
    <button
      type="button"
      className={styles.thumbnail}
      title={taken}
      aria-label={`The capture of ${taken}`}
      disabled={image.data === undefined}
      onClick={() => {
        if (image.data !== undefined) onOpen(image.data);
      }}
    >
      {url !== null && <img src={url} alt="" />}
    </button>
  );
}

function ShareSection({ projectName, publishedUrl }: { projectName: string; publishedUrl: string | undefined }) {
  const text = shareText(projectName, publishedUrl, siteAddress());
  const [copied, setCopied] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const open = (url: string) => {
    setError(null);
    openExternal(url).catch((failure: unknown) => setError(failure instanceof Error ? failure.message : String(failure)));
  };
  return (
    <section className={styles.share} aria-label="Share it">
      <h3 className={styles.sectionTitle}>
        <Share2 size={13} aria-hidden /> Share it
      </h3>
      <p className={styles.shareText}>{text}</p>
      <div className={styles.actions}>
        <button
          type="button"
          className={styles.button}
          onClick={() => {
            setError(null);
            const copying = navigator.clipboard?.writeText(text) ?? Promise.reject(new Error('This window cannot copy text.'));
            copying.then(
              () => setCopied(text),
              (failure: unknown) => setError(failure instanceof Error ? failure.message : String(failure)),
            );
          }}
        >
          {copied === text ? 'Copied' : 'Copy the text'}
        </button>
        <button type="button" className={styles.button} onClick={() => open(xPostUrl(text))}>
          Post on X
        </button>
        <button type="button" className={styles.button} onClick={() => open(linkedInPostUrl(text))}>
          Post on LinkedIn
        </button>
      </div>
      <p className={styles.line}>Download the picture and attach it to the post.</p>
      {error !== null && (
        <p role="alert" className={styles.warning}>
          {error}
        </p>
      )}
    </section>
  );
}
