import { useState } from 'react';
import { Streamdown, type LinkSafetyModalProps } from 'streamdown';
import { openExternal } from '../../core/host/openExternal';
import styles from './runPanel.module.css';

const COPIED_MS = 1500;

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

/** An agent message: streaming markdown with plain code blocks, sanitised HTML and confirmed links. */
export function MarkdownText({ text, streaming }: { text: string; streaming: boolean }) {
  return (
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
  );
}
