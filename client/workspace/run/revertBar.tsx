import { useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import type { RevertReply } from '../../core/agent/api/runTypes';
import styles from './runPanel.module.css';

/** What an undo did, in a few words. */
export function revertSummary(reply: RevertReply): string {
  const parts = [
    reply.restored.length > 0 ? `restored ${reply.restored.length}` : '',
    reply.deleted.length > 0 ? `removed ${reply.deleted.length}` : '',
    reply.unknown.length > 0 ? `${reply.unknown.length} without history` : '',
  ].filter((part) => part !== '');
  return parts.length === 0 ? 'nothing to undo' : parts.join(' · ');
}

export interface RevertBarProps {
  readonly runId: string;
  /** The scrub point, or null when live (the whole run is undone). */
  readonly afterSeq: number | null;
  /** Files were restored or removed: back to live, and the workspace reloads them. */
  readonly onFilesChanged: () => void;
  /** The agent logged the undo. */
  readonly onReverted: () => void;
}

/** "Undo run" / "Undo after here", with what it did and the files changed since. */
export function RevertBar({ runId, afterSeq, onFilesChanged, onReverted }: RevertBarProps) {
  const [pending, setPending] = useState(false);
  const [reply, setReply] = useState<RevertReply | null>(null);
  const [error, setError] = useState<string | null>(null);

  const revert = async (force: boolean) => {
    setPending(true);
    setError(null);
    try {
      const answer = await agentApi.runs.revert(runId, afterSeq ?? undefined, force);
      setReply(answer);
      if (answer.restored.length > 0 || answer.deleted.length > 0) {
        onFilesChanged();
        onReverted();
      }
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setPending(false);
    }
  };

  const live = afterSeq === null;
  return (
    <div className={styles.bar}>
      <button
        type="button"
        disabled={pending}
        title={live ? 'Put every file this run changed back to how it was before the run' : 'Put the files back to how they were at this point of the run'}
        onClick={() => void revert(false)}
      >
        {live ? 'Undo run' : 'Undo after here'}
      </button>
      {reply !== null && <span className={styles.dim}>{revertSummary(reply)}</span>}
      {reply !== null && reply.conflicts.length > 0 && (
        <span className={styles.amber} title={reply.conflicts.join('\n')}>
          {reply.conflicts.length} changed since —{' '}
          <button type="button" className={styles.link} disabled={pending} onClick={() => void revert(true)}>
            overwrite them too
          </button>
        </span>
      )}
      {error !== null && <span className={styles.red}>{error}</span>}
    </div>
  );
}
