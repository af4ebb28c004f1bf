import { isPlainObject, readLocalJson, writeLocal } from './localSetting';

export const RUN_BUDGET_KEY = 'tessary.budget';

/** Limits sent with every run; each is left out when not set. */
export interface RunBudget {
  readonly maxCostUsd?: number;
  readonly maxTokens?: number;
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

export const runBudget = {
  /** The stored budget; anything unreadable reads as no limits. */
  get(): RunBudget {
    const stored = readLocalJson(RUN_BUDGET_KEY);
    if (!isPlainObject(stored)) return {};
    const budget: { maxCostUsd?: number; maxTokens?: number } = {};
    if (isNumber(stored.maxCostUsd)) budget.maxCostUsd = stored.maxCostUsd;
    if (isNumber(stored.maxTokens)) budget.maxTokens = stored.maxTokens;
    return budget;
  },

  set(budget: RunBudget): void {
    writeLocal(RUN_BUDGET_KEY, JSON.stringify(budget));
  },
};
