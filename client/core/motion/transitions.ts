import type { TargetAndTransition, Transition } from 'motion/react';

// The transition presets every screen shares.

/** The ease-out curve of every preset. */
export const EASE_OUT = [0.22, 1, 0.36, 1] as const;

export const FADE_IN_S = 0.18;
export const FADE_OUT_S = 0.12;
export const EXPAND_HEIGHT_S = 0.24;
export const EXPAND_OPACITY_DELAY_S = 0.04;

/** The sliding highlight of segmented controls and selection markers. */
export const SLIDE_SPRING: Transition = { type: 'spring', stiffness: 800, damping: 52, mass: 0.8 };

export type TransitionKind = 'fade' | 'rise' | 'pop' | 'slide' | 'expand';

/** How content looks before it enters and after it leaves, per kind. */
const HIDDEN: Record<TransitionKind, TargetAndTransition> = {
  fade: { opacity: 0 },
  rise: { opacity: 0, y: 6 },
  pop: { opacity: 0, y: -4, scale: 0.98 },
  slide: { opacity: 0, x: -10 },
  expand: { opacity: 0, height: 0 },
};

/** With reduced motion, expand becomes a plain fade (the other kinds lose their movement on their own). */
export function effectiveKind(kind: TransitionKind, reducedMotion: boolean): TransitionKind {
  return reducedMotion && kind === 'expand' ? 'fade' : kind;
}

export function hiddenState(kind: TransitionKind): TargetAndTransition {
  return HIDDEN[kind];
}

/** The shown state that undoes whatever the enter and exit kinds change. */
export function shownState(...kinds: TransitionKind[]): TargetAndTransition {
  const shown: TargetAndTransition = { opacity: 1, x: 0, y: 0, scale: 1 };
  return kinds.includes('expand') ? { ...shown, height: 'auto' } : shown;
}

export function enterTransition(kind: TransitionKind, duration = FADE_IN_S): Transition {
  if (kind === 'expand') {
    return {
      height: { duration: EXPAND_HEIGHT_S, ease: EASE_OUT },
      opacity: { duration: FADE_IN_S, delay: EXPAND_OPACITY_DELAY_S, ease: EASE_OUT },
    };
  }
  return { duration, ease: EASE_OUT };
}

export function exitTransition(kind: TransitionKind): Transition {
  if (kind === 'expand') {
    return { height: { duration: EXPAND_HEIGHT_S, ease: EASE_OUT }, opacity: { duration: FADE_OUT_S, ease: EASE_OUT } };
  }
  return { duration: FADE_OUT_S, ease: EASE_OUT };
}
