import { AnimatePresence, motion, useReducedMotion } from 'motion/react';
import type { ComponentProps, ReactNode } from 'react';
import { useClipWhileMoving } from './clipWhileMoving';
import { SLIDE_SPRING, effectiveKind, enterTransition, exitTransition, hiddenState, shownState } from './transitions';

export interface MotionListItemProps extends Omit<ComponentProps<'li'>, 'ref' | keyof AnimationHandlers> {
  /** The item's place in the list; when given, the item slides to its new place after a reorder. */
  order?: number;
  children?: ReactNode;
}

type AnimationHandlers = Pick<
  ComponentProps<'li'>,
  'onAnimationStart' | 'onAnimationEnd' | 'onAnimationIteration' | 'onDrag' | 'onDragStart' | 'onDragEnd'
>;

/** A list item that expands in and collapses out. Put the items of a list inside `MotionList`. */
export function MotionListItem({ order, children, style, ...rest }: MotionListItemProps) {
  const kind = effectiveKind('expand', useReducedMotion() ?? false);
  const clip = useClipWhileMoving(kind === 'expand');
  return (
    <motion.li
      {...rest}
      layout={order === undefined ? false : 'position'}
      layoutDependency={order}
      style={{ ...style, ...clip.style }}
      onAnimationStart={clip.onAnimationStart}
      onAnimationComplete={clip.onAnimationComplete}
      initial={hiddenState(kind)}
      animate={{ ...shownState(kind), transition: { ...enterTransition(kind), layout: SLIDE_SPRING } }}
      exit={{ ...hiddenState(kind), transition: exitTransition(kind) }}
    >
      {children}
    </motion.li>
  );
}

/** A list whose `MotionListItem`s animate in and out; the items present at first show without animating. */
export function MotionList({ children, ...rest }: Omit<ComponentProps<'ul'>, 'ref' | keyof AnimationHandlers>) {
  return (
    <ul {...rest}>
      <AnimatePresence initial={false}>{children}</AnimatePresence>
    </ul>
  );
}
