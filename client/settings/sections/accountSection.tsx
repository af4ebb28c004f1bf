import { useMutation } from '@tanstack/react-query';
import { useState, type FormEvent, type ReactNode } from 'react';
import {
  accountSession,
  CANCELLED,
  type AccountSession,
  type SignInProvider,
} from '../../core/account/accountSession';
import { useAccountSession } from '../../core/account/useAccountSession';
import { Presence } from '../../core/motion/presence';
import { Swap } from '../../core/motion/swap';
import { SectionBox, SectionError } from './sectionBox';
import styles from './sections.module.css';

export const ACCOUNT_NOT_CONFIGURED_NOTICE =
  'Signing in needs the account service’s address (TESSARY_ACCOUNT_URL) and its key (TESSARY_ACCOUNT_KEY), which this installation does not have.';
export const BROWSER_TEXT = 'Finish signing in in the browser window that just opened. This page updates by itself.';

export type AccountSectionSession = Pick<
  AccountSession,
  'configured' | 'watchSession' | 'signInWithProvider' | 'signInWithEmail' | 'verifyEmailCode' | 'cancelSignIn' | 'signOut'
>;

export interface AccountSectionProps {
  /** The account session; the application's own unless a test gives another. */
  session?: AccountSectionSession;
  /** Shown below the e-mail and "Sign out" while signed in: the place of the profile's handle form. */
  profileForm?: ReactNode;
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Sign in to the Tessary account (GitHub, Google or an e-mailed link or code), see who is signed in, sign out. */
export function AccountSection({ session = accountSession, profileForm }: AccountSectionProps) {
  const current = useAccountSession(session.watchSession);
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  // The address the e-mail went to while its sign-in waits; null outside the sent state.
  const [sentTo, setSentTo] = useState<string | null>(null);

  const verify = useMutation({
    mutationFn: ({ address, given }: { address: string; given: string }) => session.verifyEmailCode(address, given),
  });
  const provider = useMutation({ mutationFn: (which: SignInProvider) => session.signInWithProvider(which) });
  const emailSignIn = useMutation({
    mutationFn: (address: string) => session.signInWithEmail(address, () => setSentTo(address)),
    onSettled: () => {
      setSentTo(null);
      setCode('');
      // A wrong code typed on the way belongs to the sign-in that just ended.
      verify.reset();
    },
  });
  const signOut = useMutation({ mutationFn: () => session.signOut() });

  const signingIn = provider.isPending || emailSignIn.isPending;
  const failure = [provider.error, emailSignIn.error, verify.error, signOut.error]
    .filter((error) => error !== null)
    .map(message)
    .find((text) => text !== CANCELLED);

  const state =
    current === undefined
      ? 'loading'
      : current !== null
        ? 'signed-in'
        : provider.isPending
          ? 'browser'
          : sentTo !== null
            ? 'sent'
            : 'form';

  // A new attempt starts without the failures of the earlier ones.
  const clearFailures = () => {
    provider.reset();
    emailSignIn.reset();
    verify.reset();
    signOut.reset();
  };

  const startProvider = (which: SignInProvider) => {
    clearFailures();
    provider.mutate(which);
  };

  const sendLink = (event: FormEvent) => {
    event.preventDefault();
    const address = email.trim();
    if (address === '' || signingIn) return;
    clearFailures();
    emailSignIn.mutate(address);
  };

  const sendCode = (event: FormEvent) => {
    event.preventDefault();
    if (sentTo === null || code.trim() === '') return;
    verify.mutate({ address: sentTo, given: code });
  };

  const cancel = () => void session.cancelSignIn();

  let body: ReactNode;
  switch (state) {
    case 'loading':
      body = <p className={styles.dim}>…</p>;
      break;
    case 'signed-in':
      body = (
        <div className={styles.column}>
          <div className={styles.row}>
            <span className={styles.text}>{current?.email ?? current?.userId}</span>
            <button type="button" className={styles.button} disabled={signOut.isPending} onClick={() => signOut.mutate()}>
              Sign out
            </button>
          </div>
          {profileForm}
        </div>
      );
      break;
    case 'browser':
      body = (
        <div className={styles.column}>
          <p className={styles.text}>{BROWSER_TEXT}</p>
          <div className={styles.row}>
            <button type="button" className={styles.button} onClick={cancel}>
              Cancel
            </button>
          </div>
        </div>
      );
      break;
    case 'sent':
      body = (
        <div className={styles.column}>
          <p className={styles.text}>
            We sent an email to {sentTo}. Open the link in it on this computer and you are signed in here.
          </p>
          <form className={styles.column} onSubmit={sendCode}>
            <label className={styles.label} htmlFor="account-email-code">
              If the email shows a code, enter it:
            </label>
            <div className={styles.row}>
              <input
                id="account-email-code"
                className={styles.input}
                inputMode="numeric"
                autoComplete="one-time-code"
                placeholder="code"
                value={code}
                onChange={(event) => setCode(event.target.value)}
              />
              <button type="submit" className={styles.primary} disabled={verify.isPending}>
                Verify
              </button>
              <button type="button" className={styles.button} onClick={cancel}>
                Cancel
              </button>
            </div>
          </form>
        </div>
      );
      break;
    case 'form':
      body = (
        <div className={styles.column}>
          <div className={styles.row}>
            <button type="button" className={styles.button} disabled={signingIn} onClick={() => startProvider('github')}>
              Continue with GitHub
            </button>
            <button type="button" className={styles.button} disabled={signingIn} onClick={() => startProvider('google')}>
              Continue with Google
            </button>
          </div>
          <form className={styles.row} onSubmit={sendLink}>
            <input
              type="email"
              aria-label="Email"
              className={`${styles.input} ${styles.grow}`}
              placeholder="you@example.com"
              value={email}
              onChange={(event) => setEmail(event.target.value)}
            />
            <button type="submit" className={styles.primary} disabled={signingIn}>
              Email me a sign-in link
            </button>
          </form>
        </div>
      );
      break;
  }

  return (
    <SectionBox heading="Tessary account" explanation={session.configured() ? undefined : ACCOUNT_NOT_CONFIGURED_NOTICE}>
      <Swap id={state}>{body}</Swap>
      <Presence enter="expand">{failure !== undefined && <SectionError key="failure">{failure}</SectionError>}</Presence>
    </SectionBox>
  );
}
