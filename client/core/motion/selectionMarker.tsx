import { motion } from 'motion/react';
import styles from './selectionMarker.module.css';
import { SLIDE_SPRING } from './transitions';

/**
 * The highlight behind the selected item of a named group. Render it inside the selected item only (the
 * item positioned, its content after the marker); when the selection moves within the group, the one
 * highlight slides from the old item to the new one.
 */
export function SelectionMarker({ group, className }: { group: string; className?: string }) {
  return (
    <motion.span
      aria-hidden
      layoutId={`selection-marker:${group}`}
      className={className === undefined ? styles.marker : `${styles.marker} ${className}`}
      transition={SLIDE_SPRING}
    />
  );
}
