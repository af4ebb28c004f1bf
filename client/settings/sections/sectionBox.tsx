import { useId, type ReactNode } from 'react';
import styles from './sections.module.css';

/** A settings section's bordered box: its heading, a short grey explanation, then its own content. */
export function SectionBox({
  heading,
  explanation,
  children,
}: {
  heading: ReactNode;
  explanation?: ReactNode;
  children?: ReactNode;
}) {
  const headingId = useId();
  return (
    <section className={styles.box} aria-labelledby={headingId}>
      <h2 id={headingId} className={styles.heading}>
        {heading}
      </h2>
      {explanation !== undefined && <p className={styles.explanation}>{explanation}</p>}
      {children}
    </section>
  );
}

/** A section's failure or refusal, in the user's words. */
export function SectionError({ children }: { children?: ReactNode }) {
  if (children === undefined || children === null || children === '') return null;
  return (
    <p role="alert" className={styles.error}>
      {children}
    </p>
  );
}
