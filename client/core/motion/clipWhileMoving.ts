import { PresenceContext, useMotionValue, type MotionValue } from 'motion/react';
import { useContext } from 'react';

export interface ClipWhileMoving {
  readonly style: { overflow?: MotionValue<string> };
  readonly onAnimationStart: () => void;
  readonly onAnimationComplete: () => void;
}

const NOT_EXPANDING: ClipWhileMoving = {
  style: {},
  onAnimationStart: () => undefined,
  onAnimationComplete: () => undefined,
};

/**
 * Clips an expanding element while its height moves and unclips it once it has settled, so that focus
 * rings, shadows and menus inside it are cut off only for the moment it grows or shrinks. An element
 * that its presence group shows at once, without an enter transition, starts unclipped; one that is
 * about to grow starts clipped, so not even its first frame spills out. Call it inside the element's
 * `AnimatePresence`.
 */
export function useClipWhileMoving(expands: boolean): ClipWhileMoving {
  const shownAtOnce = useContext(PresenceContext)?.initial === false;
  const overflow = useMotionValue(shownAtOnce ? 'visible' : 'hidden');
  if (!expands) return NOT_EXPANDING;
  return {
    style: { overflow },
    onAnimationStart: () => overflow.set('hidden'),
    onAnimationComplete: () => overflow.set('visible'),
  };
}
