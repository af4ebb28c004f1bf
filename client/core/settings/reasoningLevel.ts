import { readLocal, writeLocal } from './localSetting';

export const REASONING_KEY = 'tessary.thinking';

export const REASONING_LEVELS = ['off', 'low', 'medium', 'high'] as const;
export type ReasoningLevel = (typeof REASONING_LEVELS)[number];

const isLevel = (value: string | null): value is ReasoningLevel =>
  value !== null && (REASONING_LEVELS as readonly string[]).includes(value);

/** How long the built-in agent thinks before each step; anything else stored reads as `medium`. */
export const reasoningLevel = {
  get(): ReasoningLevel {
    const stored = readLocal(REASONING_KEY);
    return isLevel(stored) ? stored : 'medium';
  },

  set(level: ReasoningLevel): void {
    writeLocal(REASONING_KEY, level);
  },
};
