import { useQuery } from '@tanstack/react-query';
import { appVersion } from '../core/appVersion';
import { healthProbe } from '../core/shell/healthProbe';
import styles from './homeScreen.module.css';

/**
 * Whether the agent service answers: while it is asked, when it failed (why, in the tooltip), and otherwise
 * the version.
 */
export function AgentStatus() {
  const health = useQuery(healthProbe);
  if (health.status === 'pending') {
    return (
      <span className={styles.status} role="status">
        connecting to agent…
      </span>
    );
  }
  if (health.status === 'error') {
    return (
      <span className={`${styles.status} ${styles.unavailable}`} role="status" title={health.error.message}>
        agent unavailable
      </span>
    );
  }
  return (
    <span className={`${styles.status} ${styles.version}`} role="status" title={`Tessary ${appVersion}`}>
      {appVersion}
    </span>
  );
}
