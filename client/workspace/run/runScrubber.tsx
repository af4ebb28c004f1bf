import type { RunEvent } from '../../core/agent/api/runTypes';
import styles from './runPanel.module.css';

export interface RunScrubberProps {
  readonly events: readonly RunEvent[];
  /** The scrub point, or null when live. */
  readonly point: number | null;
  readonly visible: number;
  readonly onScrub: (point: number | null) => void;
}

/** A timeline over the run's `seq`; the end of it is live. */
export function RunScrubber({ events, point, visible, onScrub }: RunScrubberProps) {
  if (events.length <= 1) return null;
  const first = (events[0] as RunEvent).seq;
  const last = (events.at(-1) as RunEvent).seq;
  const live = point === null;
  return (
    <div className={styles.bar} title="Scrub through the run">
      <input
        type="range"
        className={styles.slider}
        aria-label="Run timeline"
        min={first}
        max={last}
        step={1}
        value={point ?? last}
        onChange={(event) => {
          const value = Number(event.target.value);
          onScrub(value >= last ? null : value);
        }}
      />
      <span className={styles.counter}>{live ? `${events.length} ev` : `${visible}/${events.length}`}</span>
      <button type="button" className={live ? styles.liveOn : styles.liveOff} disabled={live} onClick={() => onScrub(null)}>
        Live
      </button>
    </div>
  );
}
