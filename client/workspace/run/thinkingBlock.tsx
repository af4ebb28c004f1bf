import { Brain } from 'lucide-react';
import { useState } from 'react';
import { wordCount } from './eventLine';
import styles from './runPanel.module.css';

/** The model's reasoning: a few fading lines while it thinks, a count of words after, the whole on demand. */
export function ThinkingBlock({ text, live }: { text: string; live: boolean }) {
  const [expanded, setExpanded] = useState(false);
  return (
    <div className={styles.thinking}>
      <button
        type="button"
        className={styles.thinkingToggle}
        title={expanded ? 'Show less' : 'Read the whole reasoning'}
        aria-expanded={expanded}
        onClick={() => setExpanded((was) => !was)}
      >
        <Brain size={12} className={live ? styles.pulse : undefined} />
        {live ? 'Thinking…' : `Thought · ${wordCount(text)} words`}
      </button>
      {expanded ? (
        <div className={styles.thinkingWhole}>{text}</div>
      ) : (
        live && <div className={styles.thinkingStrip}>{text.slice(-600)}</div>
      )}
    </div>
  );
}
