import { memo } from 'react';
import type { RunSummary } from '../../core/agent/api/runTypes';
import styles from './runPanel.module.css';

const PROMPT_SHOWN = 60;

export function historyOptionLabel(run: RunSummary): string {
  const time = new Date(run.createdAt).toLocaleTimeString();
  return `${time} · ${run.state} · ${run.prompt.slice(0, PROMPT_SHOWN)}`;
}

/** The project's runs, newest first; choosing one opens it. Renders again only when the list changes. */
export const RunHistoryMenu = memo(function RunHistoryMenu({
  history,
  current,
  onChoose,
}: {
  history: readonly RunSummary[];
  current: string | null;
  onChoose: (id: string) => void;
}) {
  if (history.length <= 1) return null;
  return (
    <label className={styles.bar}>
      <select className={styles.select} aria-label="Run history" value={current ?? ''} onChange={(event) => onChoose(event.target.value)}>
        {current === null && <option value="">Run history</option>}
        {history.map((run) => (
          <option key={run.id} value={run.id}>
            {historyOptionLabel(run)}
          </option>
        ))}
      </select>
    </label>
  );
});
