import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import styles from './runPanel.module.css';

/** The app as the smoke check loaded it, fetched once per attempt; nothing when the service has none. */
export function SmokeShot({ runId, attempt }: { runId: string; attempt: number }) {
  const shot = useQuery({
    queryKey: agentKeys.smokeShot(runId, attempt),
    queryFn: async () => (await agentApi.runs.smokeShot(runId, attempt)) ?? null,
    staleTime: Infinity,
    gcTime: Infinity,
    retry: false,
  });
  if (!shot.data) return null;
  return <img className={styles.smokeShot} src={shot.data} alt={`App as loaded by the smoke check (attempt ${attempt})`} />;
}

/** "Accept new baseline" for a check whose replayed scenes differ from the fixtures' golden. */
export function BaselineOffer({ runId, attempt }: { runId: string; attempt: number }) {
  const [pending, setPending] = useState(false);
  const [saved, setSaved] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  if (saved !== null) {
    return <div className={styles.green}>✓ new baseline saved in {saved} fixture{saved === 1 ? '' : 's'}</div>;
  }
  return (
    <div className={styles.baseline}>
      Intended change?{' '}
      <button
        type="button"
        disabled={pending}
        title="Save the replayed scenes as the fixtures' golden, so the next runs compare against them"
        onClick={() => {
          setPending(true);
          setError(null);
          agentApi.runs.acceptXrBaseline(runId, attempt).then(
            (reply) => setSaved(reply.updated.length),
            (failure: unknown) => {
              setPending(false);
              setError(failure instanceof Error ? failure.message : String(failure));
            },
          );
        }}
      >
        Accept new baseline
      </button>
      {error !== null && <span className={styles.red}> {error}</span>}
    </div>
  );
}
