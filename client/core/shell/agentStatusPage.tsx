import styles from './agentStatusPage.module.css';
import { useAgentHealth } from './useAgentHealth';

/** The page shown while the client has nothing else yet: the product name and the agent's state. */
export function AgentStatusPage() {
  const health = useAgentHealth();
  return (
    <main className={styles.page}>
      <h1 className={styles.name}>Tessary</h1>
      {health.state === 'starting' && (
        <p className={styles.status} role="status">
          Starting the agent…
        </p>
      )}
      {health.state === 'ready' && (
        <p className={`${styles.status} ${styles.ready}`} role="status">
          Agent ready
        </p>
      )}
      {health.state === 'failed' && (
        <p className={`${styles.status} ${styles.failed}`} role="alert">
          {health.message}
        </p>
      )}
    </main>
  );
}
