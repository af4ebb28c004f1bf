import { Download } from 'lucide-react';
import { Presence } from '../../motion/presence';
import styles from './updateNotice.module.css';
import { useUpdateCheck } from './updateCheck';

/** A small box at the bottom left while a newer version is ready to install. */
export function UpdateNotice() {
  const { update, install } = useUpdateCheck();
  const text =
    install.error !== null && !install.installing
      ? `The update did not install: ${install.error}`
      : `Tessary ${update?.version ?? ''} is ready.`;
  const label = install.installing ? `Updating… ${install.progress}` : install.error !== null ? 'Try again' : 'Update';
  return (
    <Presence enter="rise" exit="fade" duration={0.25}>
      {update !== null && (
        <aside className={styles.notice} aria-label="Update">
          <p className={install.error !== null && !install.installing ? styles.failed : styles.text}>{text}</p>
          <button type="button" className={styles.button} disabled={install.installing} onClick={() => void install.run()}>
            <Download size={14} aria-hidden />
            {label}
          </button>
        </aside>
      )}
    </Presence>
  );
}
