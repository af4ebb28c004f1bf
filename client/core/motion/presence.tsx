import { AnimatePresence, motion, useReducedMotion } from 'motion/react';
import type { ReactNode } from 'react';
import {
  effectiveKind,
  enterTransition,
  exitTransition,
  hiddenState,
  shownState,
  type TransitionKind,
} from './transitions';

export interface PresenceProps {
  /** How the content enters (default fade). */
  enter?: TransitionKind;
  /** How it leaves (default: as it entered). */
  exit?: TransitionKind;
  /** Seconds the enter takes, when a screen wants other than the preset's. */
  duration?: number;
  className?: string;
  children?: ReactNode;
}

function isEmpty(content: ReactNode): boolean {
  return content === null || content === undefined || content === false || content === '';
}

/**
 * Shows its content with an enter transition and removes it with an exit transition; renders nothing
 * when the content is empty (nothing, false or an empty text).
 */
export function Presence({ enter = 'fade', exit = enter, duration, className, children }: PresenceProps) {
  const reduced = useReducedMotion() ?? false;
  const enterKind = effectiveKind(enter, reduced);
  const exitKind = effectiveKind(exit, reduced);
  const clips = enterKind === 'expand' || exitKind === 'expand';
  return (
    <AnimatePresence>
      {!isEmpty(children) && (
        <motion.div
          key="presence"
          className={className}
          style={clips ? { overflow: 'hidden' } : undefined}
          initial={hiddenState(enterKind)}
          animate={{ ...shownState(enterKind, exitKind), transition: enterTransition(enterKind, duration) }}
          exit={{ ...hiddenState(exitKind), transition: exitTransition(exitKind) }}
        >
          {children}
        </motion.div>
      )}
    </AnimatePresence>
  );
}
