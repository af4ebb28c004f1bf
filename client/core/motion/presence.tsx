import { AnimatePresence, motion, useReducedMotion } from 'motion/react';
import type { ReactNode } from 'react';
import { useClipWhileMoving } from './clipWhileMoving';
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
 * when the content is empty (nothing, false or an empty text). Content that is there when the presence
 * is first shown skips the enter transition: it was not added, it was already there.
 */
export function Presence({ enter = 'fade', exit = enter, duration, className, children }: PresenceProps) {
  const reduced = useReducedMotion() ?? false;
  const enterKind = effectiveKind(enter, reduced);
  const exitKind = effectiveKind(exit, reduced);
  return (
    <AnimatePresence initial={false}>
      {!isEmpty(children) && (
        <PresenceBox key="presence" enterKind={enterKind} exitKind={exitKind} duration={duration} className={className}>
          {children}
        </PresenceBox>
      )}
    </AnimatePresence>
  );
}

interface PresenceBoxProps {
  readonly enterKind: TransitionKind;
  readonly exitKind: TransitionKind;
  readonly duration: number | undefined;
  readonly className: string | undefined;
  readonly children: ReactNode;
}

/** The moving box of a presence; it lives inside the group so that it knows whether it was there first. */
function PresenceBox({ enterKind, exitKind, duration, className, children }: PresenceBoxProps) {
  const clip = useClipWhileMoving(enterKind === 'expand' || exitKind === 'expand');
  return (
    <motion.div
      className={className}
      style={clip.style}
      onAnimationStart={clip.onAnimationStart}
      onAnimationComplete={clip.onAnimationComplete}
      initial={hiddenState(enterKind)}
      animate={{ ...shownState(enterKind, exitKind), transition: enterTransition(enterKind, duration) }}
      exit={{ ...hiddenState(exitKind), transition: exitTransition(exitKind) }}
    >
      {children}
    </motion.div>
  );
}
