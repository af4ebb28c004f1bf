import type { ReactNode } from 'react';
import styles from './screenPlaceholder.module.css';

/** A screen that so far shows only its title (and whatever its route gave it). */
export function ScreenPlaceholder({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <main className={styles.screen}>
      <h1 className={styles.title}>{title}</h1>
      {children}
    </main>
  );
}
