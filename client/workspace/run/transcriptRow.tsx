import { memo } from 'react';
import type { RunEvent } from '../../core/agent/api/runTypes';
import { eventLine } from './eventLine';
import { FeedbackBar } from './feedbackBar';
import { MarkdownText } from './markdownText';
import styles from './runPanel.module.css';
import { ThinkingBlock } from './thinkingBlock';
import type { TranscriptItem } from './transcriptItems';
import { BaselineOffer, SmokeShot } from './verificationExtras';

export interface TranscriptRowProps {
  readonly item: TranscriptItem;
  /** The run's id; rows of a run that has none (a failed start) get no feedback bar. */
  readonly runId: string | null;
  readonly fresh: boolean;
  /** How long a message shows as bare text before its markdown; 0 for at once. */
  readonly markdownAfter: number;
  readonly live: boolean;
  readonly rating: 'up' | 'down' | undefined;
  readonly onRated: (event: RunEvent) => void;
}

function EventRow({ entry, runId, markdownAfter, live, rating, onRated }: { entry: RunEvent } & Omit<TranscriptRowProps, 'item' | 'fresh'>) {
  const { event } = entry;
  const feedback = (copied: string) =>
    runId !== null && runId !== '' ? (
      <FeedbackBar runId={runId} targetSeq={entry.seq} text={copied} rating={rating} onRated={onRated} />
    ) : null;

  switch (event.type) {
    case 'text': {
      const message = event.text;
      return (
        <div className={styles.message}>
          <MarkdownText text={message} streaming={live} later={markdownAfter} />
          {!message.startsWith('**You:** ') && feedback(message)}
        </div>
      );
    }
    case 'error':
      return <div className={styles.errorRow}>{event.message}</div>;
    case 'completion': {
      const { status, summary } = event;
      return (
        <div>
          <div className={`${styles.line} ${status === 'success' ? styles.green : ''}`}>— {status} —</div>
          {feedback(summary ?? status)}
        </div>
      );
    }
    default: {
      const line = eventLine(event);
      if (line === null) return null;
      const row = (
        <div className={`${styles.line} ${styles[line.tone]}`} title={line.tooltip}>
          {line.text}
          {line.detail !== undefined && <span className={styles.grey}>{line.detail}</span>}
        </div>
      );
      if (event.type !== 'verification' || runId === null || runId === '') return row;
      const { attempt } = event;
      return (
        <div>
          {row}
          {event.screenshot && <SmokeShot runId={runId} attempt={attempt} />}
          {event.baseline && <BaselineOffer runId={runId} attempt={attempt} />}
        </div>
      );
    }
  }
}

/** One row of the transcript; rows that arrived live rise in. */
export const TranscriptRow = memo(
  function TranscriptRow({ item, runId, fresh, markdownAfter, live, rating, onRated }: TranscriptRowProps) {
    return (
      <div className={`${styles.row} ${fresh ? styles.fresh : ''}`} data-seq={item.seq}>
        {item.kind === 'thinking' ? (
          <ThinkingBlock text={item.text} live={live} />
        ) : (
          <EventRow entry={item.entry} runId={runId} markdownAfter={markdownAfter} live={live} rating={rating} onRated={onRated} />
        )}
      </div>
    );
  },
  (before, after) =>
    before.runId === after.runId &&
    before.fresh === after.fresh &&
    before.markdownAfter === after.markdownAfter &&
    before.live === after.live &&
    before.rating === after.rating &&
    before.onRated === after.onRated &&
    before.item.seq === after.item.seq &&
    (before.item.kind === 'thinking'
      ? after.item.kind === 'thinking' && before.item.text === after.item.text
      : after.item.kind === 'event' && before.item.entry === after.item.entry),
);
