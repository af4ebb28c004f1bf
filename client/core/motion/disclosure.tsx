import { motion } from 'motion/react';
import { useId, useState, type ReactNode } from 'react';
import styles from './disclosure.module.css';
import { Presence } from './presence';
import { EASE_OUT, FADE_IN_S } from './transitions';

export interface DisclosureProps {
  summary: ReactNode;
  defaultOpen?: boolean;
  className?: string;
  children?: ReactNode;
}

/**
 * A button with a summary and a small triangle that turns a quarter to the right while open; the content
 * below it expands in and out.
 */
export function Disclosure({ summary, defaultOpen = false, className, children }: DisclosureProps) {
  const [open, setOpen] = useState(defaultOpen);
  const contentId = useId();
  return (
    <div className={className}>
      <button
        type="button"
        className={styles.summary}
        aria-expanded={open}
        aria-controls={contentId}
        onClick={() => setOpen((was) => !was)}
      >
        <motion.span
          aria-hidden
          className={styles.triangle}
          animate={{ rotate: open ? 90 : 0 }}
          transition={{ duration: FADE_IN_S, ease: EASE_OUT }}
        >
          ▶
        </motion.span>
        {summary}
      </button>
      <Presence enter="expand">{open && <div id={contentId}>{children}</div>}</Presence>
    </div>
  );
}
