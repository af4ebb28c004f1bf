import { Check } from 'lucide-react';
import type { ReactNode } from 'react';
import { Presence } from '../../core/motion/presence';
import { Swap } from '../../core/motion/swap';
import type { Badge } from './aiTexts';
import styles from './ai.module.css';

export function BadgeView({ badge }: { badge: Badge }) {
  return (
    <Swap id={badge.text}>
      <span className={styles.badge} data-tone={badge.tone} data-testid="engine-badge">
        {badge.tone === 'good' && <Check size={12} aria-hidden />}
        {badge.text}
      </span>
    </Swap>
  );
}

export interface EngineCardProps {
  readonly engine: string;
  readonly title: string;
  readonly badge: Badge;
  readonly line: string;
  readonly selected: boolean;
  readonly onChoose: () => void;
  readonly children?: ReactNode;
}

/** One engine as a radio card; the chosen one opens its body. */
export function EngineCard({ engine, title, badge, line, selected, onChoose, children }: EngineCardProps) {
  return (
    <div className={styles.card} data-selected={selected} data-engine={engine}>
      <button type="button" role="radio" aria-checked={selected} className={styles.cardHead} onClick={onChoose}>
        <span className={styles.cardTitle}>
          {title}
          <BadgeView badge={badge} />
        </span>
        <span className={styles.small}>{line}</span>
      </button>
      <Presence enter="expand">{selected && <div className={styles.cardBody}>{children}</div>}</Presence>
    </div>
  );
}
