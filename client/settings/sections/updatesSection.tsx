import { isInsideHost } from '../../core/host/hostBridge';
import { Presence } from '../../core/motion/presence';
import { useHostAppVersion, useUpdateCheck } from '../../core/shell/update/updateCheck';
import { SectionBox, SectionError } from './sectionBox';
import styles from './sections.module.css';

/** The running version, a way to look for a newer one now, and its install. */
export function UpdatesSection() {
  const version = useHostAppVersion();
  const { update, checking, checked, checkError, recheck, install } = useUpdateCheck();
  const inside = isInsideHost();
  const busy = checking || install.installing;
  return (
    <SectionBox
      heading="Updates"
      explanation={`Tessary ${version ?? '…'}. The app looks for a new version by itself and offers it with an Update button. Every update is verified against the signing key built into this app before it installs.`}
    >
      {inside ? (
        <div className={styles.row}>
          <button type="button" className={styles.button} disabled={busy} onClick={recheck}>
            {checking ? 'Checking…' : 'Check for updates'}
          </button>
          {update !== null && (
            <button type="button" className={styles.primary} disabled={install.installing} onClick={() => void install.run()}>
              {install.installing ? `Updating… ${install.progress}` : `Update to ${update.version}`}
            </button>
          )}
        </div>
      ) : (
        <p className={styles.dim}>Updates work in the installed app.</p>
      )}
      {inside && checked && !checking && update === null && <p className={styles.success}>You are on the latest version.</p>}
      <SectionError>{checkError !== null && !checking ? `Could not check for updates: ${checkError}` : null}</SectionError>
      <SectionError>
        {install.error !== null && !install.installing ? `The update did not install: ${install.error}` : null}
      </SectionError>
      <Presence enter="expand">
        {update !== null && update.notes.trim() !== '' && <p className={styles.notes}>{update.notes}</p>}
      </Presence>
    </SectionBox>
  );
}
