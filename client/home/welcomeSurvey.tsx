import { X } from 'lucide-react';
import { useEffect, useId, useState } from 'react';
import { productAnalytics } from '../core/analytics/productAnalytics';
import { surveyQuestions, type SurveyAnswers, type SurveyKey } from '../core/analytics/surveyQuestions';
import { telemetryApi } from '../core/hosted/telemetryApi';
import { Presence } from '../core/motion/presence';
import styles from './welcomeSurvey.module.css';

/** Local-storage key that records that the welcome questions were dealt with: `answered` or `skipped`. */
export const SURVEY_KEY = 'tessary.survey';

const OTHER_MAX = 80;
const THANKS_MS = 2500;

/** Whether to ask: only while analytics may send, and never again once answered or skipped. */
export function surveyWanted(): boolean {
  if (!telemetryApi.enabled()) return false;
  try {
    return window.localStorage.getItem(SURVEY_KEY) === null;
  } catch {
    // Storage that cannot be read counts as answered: asking on every start would be worse.
    return false;
  }
}

/** What "Send answers" hands on: the chosen answers, and the free text only for "Other" and only when given. */
export function answersToSend(chosen: Partial<Record<SurveyKey, string>>, otherText: string): SurveyAnswers {
  const answers: SurveyAnswers = { ...chosen };
  const where = otherText.trim().slice(0, OTHER_MAX);
  if (chosen.source === 'other' && where !== '') answers.source_other = where;
  return answers;
}

function remember(outcome: 'answered' | 'skipped'): void {
  try {
    window.localStorage.setItem(SURVEY_KEY, outcome);
  } catch {
    // hidden for this visit; a later start may ask again
  }
}

/** The one-time welcome questions on the home screen. */
export function WelcomeSurvey() {
  const [shown, setShown] = useState(surveyWanted);
  const [chosen, setChosen] = useState<Partial<Record<SurveyKey, string>>>({});
  const [otherText, setOtherText] = useState('');
  const [thanked, setThanked] = useState(false);
  const headingId = useId();

  useEffect(() => {
    if (!thanked) return;
    const timer = window.setTimeout(() => setThanked(false), THANKS_MS);
    return () => window.clearTimeout(timer);
  }, [thanked]);

  const toggle = (key: SurveyKey, value: string) =>
    setChosen((earlier) => {
      const next = { ...earlier };
      if (next[key] === value) delete next[key];
      else next[key] = value;
      return next;
    });

  const send = () => {
    void productAnalytics.survey(answersToSend(chosen, otherText));
    remember('answered');
    setShown(false);
    setThanked(true);
  };

  const skip = () => {
    void productAnalytics.capture('survey_skipped');
    remember('skipped');
    setShown(false);
  };

  return (
    <>
      <Presence exit="expand">
        {shown && (
          <section className={styles.survey} aria-labelledby={headingId}>
            <div className={styles.top}>
              <div>
                <h2 id={headingId} className={styles.heading}>
                  Welcome. Four quick questions?
                </h2>
                <p className={styles.lead}>They help us build what you need. Answer any, or none.</p>
              </div>
              <button type="button" className={styles.close} aria-label="Close the questions" onClick={skip}>
                <X size={16} aria-hidden />
              </button>
            </div>
            {surveyQuestions.map((question) => (
              <div key={question.key} className={styles.question} role="group" aria-label={question.question}>
                <p className={styles.questionText}>{question.question}</p>
                <div className={styles.options}>
                  {question.options.map((option) => {
                    const selected = chosen[question.key] === option.value;
                    return (
                      <button
                        key={option.value}
                        type="button"
                        className={selected ? `${styles.option} ${styles.selected}` : styles.option}
                        aria-pressed={selected}
                        onClick={() => toggle(question.key, option.value)}
                      >
                        {option.label}
                      </button>
                    );
                  })}
                </div>
                {question.key === 'source' && chosen.source === 'other' && (
                  <input
                    className={styles.other}
                    placeholder="Where? (optional)"
                    aria-label="Where you heard about Tessary"
                    maxLength={OTHER_MAX}
                    value={otherText}
                    onChange={(event) => setOtherText(event.target.value)}
                  />
                )}
              </div>
            ))}
            <div className={styles.actions}>
              <button type="button" className={styles.send} disabled={Object.keys(chosen).length === 0} onClick={send}>
                Send answers
              </button>
              <button type="button" className={styles.later} onClick={skip}>
                Not now
              </button>
            </div>
          </section>
        )}
      </Presence>
      <Presence>
        {thanked && (
          <p className={styles.thanks} role="status">
            Thank you.
          </p>
        )}
      </Presence>
    </>
  );
}
