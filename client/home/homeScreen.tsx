import { useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { healthProbe } from '../core/shell/healthProbe';
import { ScreenPlaceholder } from '../core/shell/screenPlaceholder';
import styles from './homeScreen.module.css';

/** The route `/`: the user's projects. For now the title, the agent's state and the ways on. */
export function HomeScreen() {
  const health = useQuery(healthProbe);
  return (
    <ScreenPlaceholder title="Projects">
      {health.status === 'pending' && (
        <p className={styles.status} role="status">
          Starting the agent…
        </p>
      )}
      {health.status === 'success' && (
        <p className={`${styles.status} ${styles.ready}`} role="status">
          Agent ready
        </p>
      )}
      {health.status === 'error' && (
        <p className={`${styles.status} ${styles.failed}`} role="alert">
          {health.error.message}
        </p>
      )}
      <nav className={styles.links}>
        <Link to="/community">Community</Link>
        <Link to="/settings">Settings</Link>
      </nav>
    </ScreenPlaceholder>
  );
}
