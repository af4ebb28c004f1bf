import { useEffect, useState } from 'react';
import { productAnalytics } from '../../core/analytics/productAnalytics';
import { telemetryApi } from '../../core/hosted/telemetryApi';
import { accountTokens } from '../../core/settings/session';
import { SectionBox } from './sectionBox';
import styles from './sections.module.css';

/** Whether somebody is signed in to the Tessary account, following every change of the session. */
function useSignedIn(): boolean {
  const [signedIn, setSignedIn] = useState(false);
  useEffect(() => accountTokens.onChange((user) => setSignedIn(user !== null)), []);
  return signedIn;
}

/** The one switch for everything that leaves the machine for Tessary, and what exactly that is. */
export function TelemetrySection() {
  const [on, setOn] = useState(() => telemetryApi.enabled());
  const signedIn = useSignedIn();
  return (
    <SectionBox
      heading="Help improve Tessary"
      explanation="On by default; switch it off here any time. While signed in, each finished run sends one anonymized summary to Tessary: engine, model, template, prompt version, outcome, duration, counts of tool calls, approvals, denials and repairs, whether the build passed first time, tokens, cost, and the System One decisions (numbers only). Never your prompt, code, file names or tool arguments."
    >
      <p className={styles.explanation}>
        When something breaks in Tessary itself, a short error report is sent too: the kind of error, its message and where in
        the code of Tessary it happened, with the version and your system. The path of your home folder, email addresses and
        anything that looks like a key are taken out first, and a report is not tied to your account.
      </p>
      <p className={styles.explanation}>
        Tessary also counts how the app is used: that it was opened, which screen is open, that a project was created and from
        which template, that a run started and how it ended, and that an app was published. Once you are signed in these carry
        your account id, so a download can be followed to a first project. Never what is on the screen: no clicks, no typed
        text, no recordings.
      </p>
      <p className={styles.explanation}>
        The 👍 / 👎 under an agent message send that rating with the same kind of anonymized details, plus any comment you type.
        The message and your request go along only when you tick “Include this response and my request”.
      </p>
      <label className={styles.choice}>
        <input
          type="checkbox"
          checked={on}
          onChange={(event) => {
            const next = event.target.checked;
            telemetryApi.set(next);
            setOn(telemetryApi.enabled());
            void productAnalytics.setEnabled(next);
          }}
        />
        <span>
          Send run summaries, error reports and usage of the app
          {on && !signedIn && <span className={styles.dim}> (sign in to send)</span>}
        </span>
      </label>
    </SectionBox>
  );
}
