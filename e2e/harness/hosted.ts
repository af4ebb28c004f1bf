/**
 * The hosted services' stand-in (account service, hosted API, analytics collector, hosted agent) for a journey:
 * started on a port of its own with its data in the desktop's temporary home, and the settings that point the
 * app at it.
 */
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Desktop } from './desktop.ts';
import { repoRoot } from './paths.ts';
import { type ManagedProcess, startStandin } from './processes.ts';
import type { AppSession } from './session.ts';
import { waitFor } from './wait.ts';

export const hostedBinary = join(repoRoot, 'build', 'standins', 'tessary-hosted-standin');

// The stand-in's own keys (its defaults); the app is given the same ones, as a deployment would be.
const ACCOUNT_KEY = 'sb_publishable_TessaryStandinLocalOnly_k3y0000';
const ANALYTICS_KEY = 'phc_TessaryStandinLocalAnalyticsProjectKey00000';

export interface SentEmail {
  readonly to: string;
  readonly code: string;
  readonly link: string;
}

export interface ReceivedEvent {
  readonly event: string;
  readonly properties?: Record<string, unknown>;
}

export class HostedStandin {
  private constructor(
    readonly child: ManagedProcess,
    readonly base: string,
  ) {}

  static async start(desktop: Desktop, args: readonly string[] = []): Promise<HostedStandin> {
    const data = join(desktop.home.root, 'hosted-standin');
    mkdirSync(data, { recursive: true });
    const { child, port } = await startStandin(hostedBinary, desktop.env, ['--port', '0', '--data', data, ...args]);
    return new HostedStandin(child, `http://127.0.0.1:${port}`);
  }

  /** The settings that send the app's hosted traffic here. */
  get appEnv(): Record<string, string> {
    return {
      TESSARY_HOSTED_URL: this.base,
      TESSARY_ACCOUNT_URL: this.base,
      TESSARY_ACCOUNT_KEY: ACCOUNT_KEY,
      TESSARY_ANALYTICS_URL: this.base,
      TESSARY_ANALYTICS_KEY: ANALYTICS_KEY,
    };
  }

  async json<T>(path: string, init?: RequestInit): Promise<T> {
    const reply = await fetch(`${this.base}${path}`, init);
    if (!reply.ok) throw new Error(`${init?.method ?? 'GET'} ${path}: ${reply.status} ${await reply.text()}`);
    return (await reply.json()) as T;
  }

  /** The sign-in e-mails sent to `to`, oldest first. */
  outbox(to: string): Promise<SentEmail[]> {
    return this.json<SentEmail[]>(`/standin/outbox.json?to=${encodeURIComponent(to)}`);
  }

  /** The analytics events received, oldest first; only those named `event` when given. */
  events(event?: string): Promise<ReceivedEvent[]> {
    return this.json<ReceivedEvent[]>(`/standin/events${event === undefined ? '' : `?event=${encodeURIComponent(event)}`}`);
  }

  stop(): Promise<unknown> {
    return this.child.stop();
  }
}

/** Signs in from Settings → "Tessary account" with the code of the e-mail the stand-in sent, as a user would. */
export async function signInByEmail(session: AppSession, hosted: HostedStandin, email: string): Promise<void> {
  await session.browser.url('app://localhost/settings?section=account');
  await session.waitForHtmlData('launch', 'left', 60_000);
  const section = session.browser.$('h2=Tessary account').parentElement();
  await section.$('input[aria-label="Email"]').waitForClickable({ timeout: 60_000 });
  const sentBefore = (await hosted.outbox(email)).length;
  await section.$('input[aria-label="Email"]').setValue(email);
  await section.$('button=Email me a sign-in link').click();
  const mail = await waitFor(async () => (await hosted.outbox(email))[sentBefore], { what: `the sign-in e-mail to ${email}` });
  // The sent state fades in; its field takes typing once it is there.
  await section.$('input[placeholder="code"]').waitForClickable({ timeout: 30_000 });
  await section.$('input[placeholder="code"]').setValue(mail.code);
  await section.$('button=Verify').click();
  await section.$('button=Sign out').waitForDisplayed({ timeout: 30_000 });
}

/** The access token of the session the app keeps in the keychain, or null when signed out. */
export async function storedAccessToken(session: AppSession): Promise<string | null> {
  const stored = await session.run(async () => (await window.__TESSARY__.invoke('secret_get', { name: 'supabase.session' })) as string | null);
  return stored === null ? null : ((JSON.parse(stored) as { access_token?: string }).access_token ?? null);
}
