import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import type { ProjectVersion } from '../../core/agent/api/projectTypes';
import { Presence } from '../../core/motion/presence';
import { ageText, changeMark, filesText, timeOf } from './ageText';
import styles from './history.module.css';

export interface VersionEntryProps {
  projectId: string;
  version: ProjectVersion;
  /** The first version, the one the project is at. */
  current: boolean;
  runRunning: boolean;
  asking: boolean;
  onAsk(ask: boolean): void;
  onRestored(changed: boolean): void;
  onFailed(message: string): void;
}

/** One version: its message and age; expanded, its changes and the way back to it. */
export function VersionEntry(props: VersionEntryProps) {
  const { projectId, version, current, runRunning, asking, onAsk, onRestored, onFailed } = props;
  const [expanded, setExpanded] = useState(false);
  const queryClient = useQueryClient();
  const at = timeOf(version.at);
  const restore = useMutation({
    mutationFn: () => agentApi.projects.restore(projectId, version.sha),
    onSuccess: (reply) => onRestored(reply.changed),
    onError: (error) => onFailed(error.message),
    onSettled: (reply) => {
      onAsk(false);
      if (reply !== undefined) void queryClient.invalidateQueries({ queryKey: agentKeys.history(projectId), exact: true });
    },
  });
  const firstLine = version.message.split('\n')[0] ?? '';
  return (
    <li className={styles.entry}>
      <button
        type="button"
        className={styles.summary}
        aria-expanded={expanded}
        onClick={() => setExpanded((was) => !was)}
      >
        <span className={styles.message} title={version.message}>
          {firstLine}
        </span>
        <span className={styles.age}>
          {ageText(at, new Date())} · {filesText(version.files)}
        </span>
      </button>
      <Presence enter="expand">
        {expanded && (
          <div className={styles.details}>
            <p className={styles.meta}>
              {version.sha.slice(0, 7)}
              {version.engine !== undefined && version.engine !== '' && ` · ${version.engine}`}
              {` · ${at.toLocaleString()}`}
            </p>
            <VersionChanges projectId={projectId} sha={version.sha} />
            {current ? (
              <p className={styles.dim}>This is the current version.</p>
            ) : asking ? (
              <div className={styles.question}>
                <p>Put every file back to this version? Later versions stay in the history.</p>
                <button
                  type="button"
                  className={styles.action}
                  disabled={restore.isPending}
                  onClick={() => restore.mutate()}
                >
                  {restore.isPending ? 'Restoring…' : 'Restore'}
                </button>{' '}
                <button type="button" className={styles.action} onClick={() => onAsk(false)}>
                  Keep current
                </button>
              </div>
            ) : (
              <button
                type="button"
                className={styles.action}
                disabled={runRunning}
                title={
                  runRunning
                    ? 'Wait for the run to finish'
                    : 'Make the files what they were at this version (recorded as a new version)'
                }
                onClick={() => onAsk(true)}
              >
                Restore this version
              </button>
            )}
          </div>
        )}
      </Presence>
    </li>
  );
}

function VersionChanges({ projectId, sha }: { projectId: string; sha: string }) {
  const changes = useQuery({
    queryKey: agentKeys.historyChanges(projectId, sha),
    queryFn: () => agentApi.projects.historyChanges(projectId, sha),
    staleTime: Number.POSITIVE_INFINITY,
  });
  if (changes.isPending) return <p className={styles.dim}>…</p>;
  if (changes.isError) return <p className={styles.error}>{changes.error.message}</p>;
  return (
    <ul className={styles.changes}>
      {changes.data.map((change) => (
        <li key={change.path}>
          {changeMark(change.kind)} {change.path}
        </li>
      ))}
    </ul>
  );
}
