import { Check, Copy, ThumbsDown, ThumbsUp } from 'lucide-react';
import { useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { decodeRunEvent } from '../../core/agent/api/runEvent';
import type { RunEvent } from '../../core/agent/api/runTypes';
import { sendFeedback } from '../../core/hosted/feedbackQueue';
import { Presence } from '../../core/motion/presence';
import styles from './runPanel.module.css';

const COPIED_MS = 1500;
const COMMENT_LIMIT = 2000;

const REASONS = [
  ['wrong', 'Wrong or broken result'],
  ['broke_app', 'Broke the app'],
  ['ignored_request', "Didn't do what I asked"],
  ['too_slow', 'Too slow'],
  ['too_expensive', 'Too expensive'],
  ['unsafe', 'Risky or unsafe action'],
  ['other', 'Other'],
] as const;

const STATUS = {
  sent: 'Thanks — sent to Tessary.',
  signed_out: 'Saved. It will be sent once you sign in to your Tessary account (Settings).',
  failed: 'Saved. Tessary could not be reached right now; it will be sent automatically later.',
} as const;

export interface FeedbackBarProps {
  readonly runId: string;
  readonly targetSeq: number;
  readonly text: string;
  readonly rating: 'up' | 'down' | undefined;
  /** The logged feedback event goes back into the run. */
  readonly onRated: (event: RunEvent) => void;
}

type FormAnswer = { reasons: string[]; comment: string; shared: boolean };

/**
 * Copy, thumbs up and thumbs down under an agent message, with the form that says what went wrong. The
 * form and its animation are made only once it is first opened: a fast run brings hundreds of messages,
 * and the bar is all most of them ever show.
 */
export function FeedbackBar({ runId, targetSeq, text, rating, onRated }: FeedbackBarProps) {
  const [copied, setCopied] = useState(false);
  const [open, setOpen] = useState(false);
  const [formMade, setFormMade] = useState(false);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);

  const send = async (sent: 'up' | 'down' | 'none', form?: FormAnswer) => {
    setStatus(null);
    let reply;
    try {
      reply = await agentApi.runs.feedback(runId, { targetSeq, rating: sent, ...form });
    } catch (error) {
      setStatus({ text: `Could not save: ${error instanceof Error ? error.message : String(error)}`, error: true });
      return;
    }
    const event = decodeRunEvent(reply.event);
    if (event !== null) onRated(event);
    const outcome = await sendFeedback(reply.payload);
    if (sent !== 'none') setStatus({ text: STATUS[outcome], error: false });
  };

  return (
    <div className={styles.feedback}>
      <div className={styles.feedbackRow}>
        <button
          type="button"
          className={styles.iconButton}
          title="Copy"
          aria-label="Copy"
          onClick={() => {
            void navigator.clipboard?.writeText(text).then(() => {
              setCopied(true);
              setTimeout(() => setCopied(false), COPIED_MS);
            });
          }}
        >
          {copied ? <Check size={12} /> : <Copy size={12} />}
        </button>
        <button
          type="button"
          className={styles.iconButton}
          title="Good response"
          aria-label="Good response"
          aria-pressed={rating === 'up'}
          onClick={() => {
            setOpen(false);
            void send(rating === 'up' ? 'none' : 'up');
          }}
        >
          <ThumbsUp size={12} fill={rating === 'up' ? 'currentColor' : 'none'} />
        </button>
        <button
          type="button"
          className={styles.iconButton}
          title="Bad response"
          aria-label="Bad response"
          aria-pressed={rating === 'down'}
          onClick={() => {
            if (rating === 'down') {
              setOpen(false);
              void send('none');
            } else {
              setFormMade(true);
              setOpen((was) => !was);
            }
          }}
        >
          <ThumbsDown size={12} fill={rating === 'down' ? 'currentColor' : 'none'} />
        </button>
        {status !== null && <span className={status.error ? styles.red : styles.dim}>{status.text}</span>}
      </div>
      {formMade && (
        <FeedbackForm
          open={open}
          onSend={(answer) => {
            setOpen(false);
            void send('down', answer);
          }}
          onCancel={() => setOpen(false)}
        />
      )}
    </div>
  );
}

/** What went wrong: reasons, a comment and the choice to share the message; kept while closed. */
function FeedbackForm({ open, onSend, onCancel }: { open: boolean; onSend: (answer: FormAnswer) => void; onCancel: () => void }) {
  const [reasons, setReasons] = useState<string[]>([]);
  const [comment, setComment] = useState('');
  const [shared, setShared] = useState(false);

  const toggleReason = (code: string) =>
    setReasons((chosen) => (chosen.includes(code) ? chosen.filter((other) => other !== code) : [...chosen, code]));

  return (
    <Presence enter="expand">
      {open && (
        <div className={styles.feedbackForm}>
          <div className={styles.chips}>
            {REASONS.map(([code, label]) => (
              <button
                key={code}
                type="button"
                className={styles.chip}
                aria-pressed={reasons.includes(code)}
                onClick={() => toggleReason(code)}
              >
                {label}
              </button>
            ))}
          </div>
          <textarea
            className={styles.feedbackComment}
            rows={2}
            maxLength={COMMENT_LIMIT}
            placeholder="What went wrong? (optional)"
            value={comment}
            onChange={(event) => setComment(event.target.value.slice(0, COMMENT_LIMIT))}
          />
          <label className={styles.feedbackShare}>
            <input type="checkbox" checked={shared} onChange={(event) => setShared(event.target.checked)} /> Include
            this response and my request, so the team can see what happened. Without it only anonymized details are
            sent (engine, model, prompt version, what the agent had done).
          </label>
          <div className={styles.feedbackRow}>
            <button type="button" onClick={() => onSend({ reasons, comment, shared })}>
              Send feedback
            </button>
            <button type="button" onClick={onCancel}>
              Cancel
            </button>
          </div>
        </div>
      )}
    </Presence>
  );
}
