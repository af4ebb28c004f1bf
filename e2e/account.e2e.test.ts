// A new user signs in to their Tessary account from Settings with the code of the e-mail the account service
// sent, finds themselves still signed in after Tessary starts again, signs out, and signs in once more through
// GitHub in their own browser (the provider's page, played by Chromium). The real host and agent service run
// against the hosted services' stand-in.
import { chromium, type Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentHomeEnv } from './harness/host.ts';
import { HostedStandin, hostedBinary } from './harness/hosted.ts';
import { readSecret } from './harness/page-commands.ts';
import { agentBinary, hostBinary, requireBuilt } from './harness/paths.ts';
import { AppSession } from './harness/session.ts';
import { UrlHandlerStub } from './harness/url-handler.ts';
import { waitFor } from './harness/wait.ts';

const EMAIL = 'ada@example.com';
const GITHUB_EMAIL = 'grace@example.com';

describe('the Tessary account', () => {
  let desktop: Desktop;
  let hosted: HostedStandin;
  let links: UrlHandlerStub;
  let session: AppSession;
  let chrome: Browser | undefined;

  const bodyText = () => session.run(() => document.body.textContent ?? '');
  const section = () => session.browser.$('h2=Tessary account').parentElement();

  async function startApp(): Promise<void> {
    session = await AppSession.start({ binary: requireBuilt(hostBinary), desktop, env: { ...agentHomeEnv(desktop), ...hosted.appEnv } });
    await session.browser.url('app://localhost/settings?section=account');
    await session.waitForHtmlData('launch', 'left', 60_000);
    await section().waitForDisplayed({ timeout: 60_000 });
  }

  async function signedInAs(email: string): Promise<void> {
    await section().$('button=Sign out').waitForDisplayed({ timeout: 30_000 });
    expect(await section().getText()).toContain(email);
  }

  beforeAll(async () => {
    requireBuilt(agentBinary);
    requireBuilt(hostedBinary);
    desktop = await Desktop.start({ keyringPassword: 'e2e-account-password' });
    links = UrlHandlerStub.install(desktop);
    hosted = await HostedStandin.start(desktop);
    await startApp();
  }, 120_000);

  afterAll(async () => {
    await chrome?.close();
    await session?.stop();
    await hosted?.stop();
    await desktop?.stop();
  });

  it('signs in with the code of the e-mail the account service sent', async () => {
    await section().$('input[aria-label="Email"]').waitForClickable({ timeout: 30_000 });
    await section().$('input[aria-label="Email"]').setValue(`  ${EMAIL} `);
    await section().$('button=Email me a sign-in link').click();
    await waitFor(async () => (await bodyText()).includes(`We sent an email to ${EMAIL}.`), { what: 'the sent state' });
    const [mail] = await hosted.outbox(EMAIL);
    expect(mail?.code).toMatch(/^\d{6}$/);

    await section().$('input[placeholder="code"]').waitForClickable({ timeout: 30_000 });
    await section().$('input[placeholder="code"]').setValue(mail?.code ?? '');
    await section().$('button=Verify').click();
    await signedInAs(EMAIL);
    expect(await bodyText()).not.toContain('cancelled');
    // The session is kept in the keychain, never in the page's own storage.
    const stored = await session.run(readSecret, 'supabase.session');
    expect(JSON.parse(stored ?? 'null')).toMatchObject({ user: { email: EMAIL } });
    expect(await session.run(() => JSON.stringify(window.localStorage))).not.toContain('access_token');
  }, 120_000);

  it('is still signed in after Tessary is closed and started again', async () => {
    await session.stop();
    await startApp();
    await signedInAs(EMAIL);
  }, 180_000);

  it('signs out, which forgets the session and ends it at the account service', async () => {
    const token = (JSON.parse((await session.run(readSecret, 'supabase.session')) ?? '{}') as { access_token?: string }).access_token;
    await section().$('button=Sign out').click();
    await section().$('button=Continue with GitHub').waitForDisplayed({ timeout: 30_000 });
    expect(await session.run(readSecret, 'supabase.session')).toBeNull();
    const after = await fetch(`${hosted.base}/api/credits`, { headers: { authorization: `Bearer ${token}` } });
    expect(after.status).toBe(401);
  }, 60_000);

  it('signs in through GitHub in the browser, which lands back in Tessary', async () => {
    const before = links.launches().length;
    await section().$('button=Continue with GitHub').click();
    await waitFor(async () => (await bodyText()).includes('Finish signing in in the browser window that just opened.'), {
      what: 'the browser state',
    });
    const opened = (await links.waitForLaunches(before + 1)).at(-1)?.[0] ?? '';
    expect(opened.startsWith(`${hosted.base}/auth/v1/authorize?provider=github`)).toBe(true);

    // The user's browser: the provider's page, where the user says who they are.
    chrome = await chromium.launch({ executablePath: process.env.TESSARY_CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] });
    const page = await chrome.newPage();
    await page.goto(opened);
    await page.getByLabel('Name').fill('Grace');
    await page.getByLabel('E-mail').fill(GITHUB_EMAIL);
    await page.getByRole('button', { name: 'Authorize Tessary' }).click();
    // The last stop is the agent service's page on this computer, which sends the user back to the app.
    await page.waitForURL(/^http:\/\/127\.0\.0\.1:\d+\/auth\/callback/, { timeout: 30_000 });
    expect(await page.textContent('body')).toMatch(/Tessary/);

    await signedInAs(GITHUB_EMAIL);
  }, 180_000);
});
