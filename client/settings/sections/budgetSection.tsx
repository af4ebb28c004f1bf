import { useState } from 'react';
import { runBudget, type RunBudget } from '../../core/settings/runBudget';
import { SectionBox } from './sectionBox';
import styles from './sections.module.css';

/**
 * What a budget field holds as a cap: nothing when blank, not a number, zero or below (a cap of zero
 * would abort every run before it starts, so it reads as "no cap").
 */
export function budgetFieldValue(text: string): number | undefined {
  if (text.trim() === '') return undefined;
  const value = Math.max(Number(text), 0);
  return Number.isNaN(value) || value === 0 ? undefined : value;
}

const shown = (value: number | undefined) => (value === undefined ? '' : String(value));

/** One cap: a number of at least 0, blank for none. */
function CapField({
  label,
  step,
  value,
  onChange,
}: {
  label: string;
  step: string;
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <label className={styles.row}>
      {label}
      <input
        className={styles.input}
        type="number"
        step={step}
        min="0"
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    </label>
  );
}

/** Hard caps per run, sent with every run. */
export function BudgetSection() {
  const [stored] = useState(() => runBudget.get());
  const [cost, setCost] = useState(shown(stored.maxCostUsd));
  const [tokens, setTokens] = useState(shown(stored.maxTokens));
  const [saved, setSaved] = useState(false);
  // Any edit makes "saved" untrue until the next save.
  const edited = (set: (value: string) => void) => (value: string) => {
    set(value);
    setSaved(false);
  };
  const save = () => {
    const budget: { maxCostUsd?: number; maxTokens?: number } = {};
    const maxCostUsd = budgetFieldValue(cost);
    const maxTokens = budgetFieldValue(tokens);
    if (maxCostUsd !== undefined) budget.maxCostUsd = maxCostUsd;
    if (maxTokens !== undefined) budget.maxTokens = maxTokens;
    runBudget.set(budget satisfies RunBudget);
    setCost(shown(maxCostUsd));
    setTokens(shown(maxTokens));
    setSaved(true);
  };
  return (
    <SectionBox
      heading="Run budget"
      explanation="Hard caps per run. When the reported usage crosses either limit the run is aborted with a budget guardrail (cost is only known for providers that report it; tokens always are). Leave empty for no cap."
    >
      <form
        className={styles.row}
        onSubmit={(event) => {
          event.preventDefault();
          save();
        }}
      >
        <CapField label="max $ " step="0.01" value={cost} onChange={edited(setCost)} />
        <CapField label="max tokens " step="1000" value={tokens} onChange={edited(setTokens)} />
        <button type="submit" className={styles.primary}>
          Save
        </button>
        {saved && <span className={styles.success}>saved</span>}
      </form>
    </SectionBox>
  );
}
