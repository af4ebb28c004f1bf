import { Link, type ErrorComponentProps } from '@tanstack/react-router';
import styles from './pageFallbacks.module.css';

/** What a screen shows when it failed to load or to render; the router has already reported the error. */
export function PageError({ error, reset }: ErrorComponentProps) {
  return (
    <main className={styles.page}>
      <h1 className={styles.title}>This screen could not be shown</h1>
      <p className={styles.message} role="alert">
        {error instanceof Error ? error.message : String(error)}
      </p>
      <button type="button" onClick={reset}>
        Try again
      </button>
    </main>
  );
}

/** An address that is none of the client's screens. */
export function PageNotFound() {
  return (
    <main className={styles.page}>
      <h1 className={styles.title}>Nothing is here</h1>
      <Link to="/">Back to your projects</Link>
    </main>
  );
}
