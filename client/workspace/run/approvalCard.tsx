import { ShieldAlert } from 'lucide-react';
import { useMemo } from 'react';
import { approvalPreviewLines } from './approvalPreview';
import type { PendingApproval } from './runEvents';
import styles from './runPanel.module.css';

/** The approval a run waits for: what the tool wants to do, and Allow / Deny. */
export function ApprovalCard({ pending, onAnswer }: { pending: PendingApproval; onAnswer: (allowed: boolean) => void }) {
  const lines = useMemo(() => (pending.preview === undefined ? [] : approvalPreviewLines(pending.preview)), [pending.preview]);
  return (
    <div className={styles.approval} role="group" aria-label="Approval">
      <div className={styles.approvalHead}>
        <ShieldAlert size={14} />
        <strong>{pending.name}</strong> <span>({pending.risk})</span>
      </div>
      {lines.length > 0 && (
        <pre className={styles.preview}>
          {lines.map((line, at) => (
            <div key={at} className={styles[`preview_${line.tone}`]}>
              {line.text === '' ? '\u00a0' : line.text}
            </div>
          ))}
        </pre>
      )}
      {pending.estimate !== undefined && (
        <div className={styles.dim} title="Shadow-mode estimate from a small calibrated model. It never decides for you.">
          estimate: {pending.estimate}
        </div>
      )}
      <div className={styles.approvalButtons}>
        <button type="button" className={styles.allow} onClick={() => onAnswer(true)}>
          Allow
        </button>
        <button type="button" onClick={() => onAnswer(false)}>
          Deny
        </button>
      </div>
    </div>
  );
}
