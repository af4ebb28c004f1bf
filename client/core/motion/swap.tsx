import { AnimatePresence, motion } from 'motion/react';
import type { ReactNode } from 'react';
import { EASE_OUT, FADE_IN_S, FADE_OUT_S } from './transitions';

export interface SwapProps {
  /** The identity of the content; a new identity swaps it. */
  id: string | number;
  className?: string;
  children?: ReactNode;
}

/**
 * Shows one content at a time; when the identity changes, the old content fades out completely before
 * the new one fades in. Also the keyed cross-fade for text that changes in place.
 */
export function Swap({ id, className, children }: SwapProps) {
  return (
    <AnimatePresence mode="wait" initial={false}>
      <motion.div
        key={id}
        className={className}
        initial={{ opacity: 0 }}
        animate={{ opacity: 1, transition: { duration: FADE_IN_S, ease: EASE_OUT } }}
        exit={{ opacity: 0, transition: { duration: FADE_OUT_S, ease: EASE_OUT } }}
      >
        {children}
      </motion.div>
    </AnimatePresence>
  );
}
