import { History, X } from 'lucide-react';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import { Presence } from '../../core/motion/presence';
import headerStyles from '../header/header.module.css';
import styles from './history.module.css';
import { VersionEntry } from './versionEntry';

const HISTORY_POLL_MS = 10_000;

export interface HistoryControlProps {
  projectId: string;
  runRunning: boolean;
  /** A restore changed the project's files. */
  onRestored(): void;
}

/** The " History" button and its popover of the project's versions. */
export function HistoryControl({ projectId, runRunning, onRestored }: HistoryControlProps) {
  const [open, setOpen] = useState(false);
  return (
    <div className={styles.anchor}>
      <button
        type="button"
        className={headerStyles.iconButton}
        title="Earlier versions of this project, one per run"
        disabled={runRunning}
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
      >
        <History size={14} /> History
      </button>
      <Presence enter="pop">
        {open && (
          <HistoryPopover
            projectId={projectId}
            runRunning={runRunning}
            onRestored={onRestored}
            onClose={() => setOpen(false)}
          />
        )}
      </Presence>
    </div>
  );
}

function HistoryPopover({ projectId, runRunning, onRestored, onClose }: HistoryControlProps & { onClose(): void }) {
  const versions = useQuery({
    queryKey: agentKeys.history(projectId),
    queryFn: () => agentApi.projects.history(projectId),
    refetchInterval: HISTORY_POLL_MS,
  });
  const [asking, setAsking] = useState<string | null>(null);
  const [notice, setNotice] = useState<{ text: string; failed: boolean } | null>(null);
  const list = versions.data ?? [];
  return (
    <div className={styles.popover} role="dialog" aria-label="Versions">
      <div className={styles.heading}>
        <span>Versions · {list.length}</span>
        <button type="button" className={styles.close} title="Close" aria-label="Close" onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      {notice !== null && (
        <p className={notice.failed ? styles.error : styles.notice} role="status">
          {notice.text}
        </p>
      )}
      {versions.isPending && <p className={styles.dim}>Loading…</p>}
      {versions.isError && <p className={styles.error}>{versions.error.message}</p>}
      {versions.isSuccess && list.length === 0 && (
        <p className={styles.dim}>No versions yet. A version is recorded at the end of every run that changes files.</p>
      )}
      <ul className={styles.versions}>
        {list.map((version, index) => (
          <VersionEntry
            key={version.sha}
            projectId={projectId}
            version={version}
            current={index === 0}
            runRunning={runRunning}
            asking={asking === version.sha}
            onAsk={(ask) => setAsking(ask ? version.sha : null)}
            onRestored={(changed) => {
              setNotice({
                text: changed
                  ? `Restored to ${version.sha.slice(0, 7)}; recorded as a new version.`
                  : 'The project already matched that version.',
                failed: false,
              });
              if (changed) onRestored();
            }}
            onFailed={(message) => setNotice({ text: message, failed: true })}
          />
        ))}
      </ul>
    </div>
  );
}
