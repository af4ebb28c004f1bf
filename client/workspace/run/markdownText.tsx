import { lazy, startTransition, Suspense, useEffect, useState } from 'react';
import type { LinkSafetyModalProps } from 'streamdown';
import { openExternal } from '../../core/host/openExternal';
import styles from './runPanel.module.css';

// The markdown renderer with its parsers is more code than the rest of the workspace together, and a
// session that never runs the agent never shows a message: it loads with the first message shown.
const Streamdown = lazy(() => import('streamdown').then((module) => ({ default: module.Streamdown })));

const COPIED_MS = 1500;
/** How long a message that arrived live shows as bare text before its markdown is worked out. */
export const MARKDOWN_AFTER_MS = 120;
/**
 * The same for a message a burst brought: the next update of a run that fast most likely scrolls it away,
 * and only the messages still in sight after a few updates are worth their markdown.
 */
export const MARKDOWN_AFTER_BURST_MS = 500;

function LinkConfirm({ isOpen, onClose, url }: LinkSafetyModalProps) {
  const [copied, setCopied] = useState(false);
  if (!isOpen) return null;
  return (
    <div className={styles.linkBackdrop} onClick={onClose}>
      <div
        className={styles.linkDialog}
        role="dialog"
        aria-label="Open external link?"
        onClick={(event) => event.stopPropagation()}
      >
        <strong>Open external link?</strong>
        <code className={styles.linkAddress}>{url}</code>
        <div className={styles.linkButtons}>
          <button
            type="button"
            onClick={() => {
              void navigator.clipboard?.writeText(url).then(() => {
                setCopied(true);
                setTimeout(() => setCopied(false), COPIED_MS);
              });
            }}
          >
            {copied ? 'Copied' : 'Copy link'}
          </button>
          <button
            type="button"
            onClick={() => {
              void openExternal(url);
              onClose();
            }}
          >
            Open link
          </button>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}

const linkSafety = { enabled: true, renderModal: (props: LinkSafetyModalProps) => <LinkConfirm {...props} /> };
const controls = { code: { copy: true, download: true }, table: { copy: true, download: true }, mermaid: false } as const;

/** False for the first `after` milliseconds of a row, then true; true from the start for none. */
function useSettled(after: number): boolean {
  const [settled, setSettled] = useState(after <= 0);
  useEffect(() => {
    if (settled) return undefined;
    const timer = setTimeout(() => startTransition(() => setSettled(true)), after);
    return () => clearTimeout(timer);
  }, [settled, after]);
  return settled;
}

/**
 * An agent message: streaming markdown with plain code blocks, sanitised HTML and confirmed links.
 * With `later` (milliseconds), the row shows the bare text for its first moments and the markdown follows: a fast run
 * brings more messages a second than their markdown can be worked out for, and most of them have scrolled
 * out (and are gone from the page) before then. Rows that arrive live rise in from transparent, so the
 * bare text is hardly seen.
 */
export function MarkdownText({ text, streaming, later = 0 }: { text: string; streaming: boolean; later?: number }) {
  const ready = useSettled(later);
  const bare = <div className={`${styles.markdown} ${styles.bare}`}>{text}</div>;
  if (!ready) return bare;
  return (
    <Suspense fallback={bare}>
      <Streamdown
        className={styles.markdown}
        mode={streaming ? 'streaming' : 'static'}
        isAnimating={streaming}
        dir="auto"
        lineNumbers={false}
        controls={controls}
        linkSafety={linkSafety}
      >
        {text}
      </Streamdown>
    </Suspense>
  );
}
