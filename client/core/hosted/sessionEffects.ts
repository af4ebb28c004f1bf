import { accountTokens } from '../settings/session';
import { flushFeedback } from './feedbackQueue';
import { telemetryApi } from './telemetryApi';

/**
 * Whenever a session appears or is renewed, what waited for it leaves: queued ratings and the summaries
 * of finished runs. The two do not wait for each other, and a failure stays quiet: both are tried again
 * on the next session change, rating or finished run. Returns the unsubscribe.
 */
export function flushOnEverySession(): () => void {
  return accountTokens.onChange((user) => {
    if (user === null) return;
    void flushFeedback().catch(() => undefined);
    void telemetryApi.flush().catch(() => undefined);
  });
}
