// A new user opens Tessary: the analytics collector hears that the app was opened and which screens were
// shown, under the app's own addresses; the user answers the welcome questions, which are not
// asked again; then switches "Help improve Tessary" off, and from the next start nothing leaves the machine
// until it is switched on again. The real host runs against the hosted services' stand-in.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentHomeEnv } from './harness/host.ts';
import { HostedStandin, hostedBinary, type ReceivedEvent } from './harness/hosted.ts';
import { agentBinary, hostBinary, requireBuilt } from './harness/paths.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

const SURVEY = 'Welcome. Four quick questions?';

describe('usage counting and the welcome questions', () => {
  let desktop: Desktop;
  let hosted: HostedStandin;
  let session: AppSession;

  const bodyText = () => session.run(() => document.body.textContent ?? '');
  const named = async (event: string): Promise<ReceivedEvent[]> => hosted.events(event);

  async function startApp(): Promise<void> {
    session = await AppSession.start({ binary: requireBuilt(hostBinary), desktop, env: { ...agentHomeEnv(desktop), ...hosted.appEnv } });
    await session.waitForHtmlData('launch', 'left', 60_000);
    await session.browser.$('li=No projects yet.').waitForDisplayed({ timeout: 60_000 });
  }

  async function openTelemetrySettings(): Promise<void> {
    await session.browser.$('a=Settings').click();
    await session.browser.$('nav[aria-label="Settings"]').$('a=Help improve Tessary').click();
    await session.browser.$('input[type="checkbox"]').waitForDisplayed({ timeout: 30_000 });
  }

  beforeAll(async () => {
    requireBuilt(agentBinary);
    requireBuilt(hostedBinary);
    desktop = await Desktop.start({ keyringPassword: 'e2e-analytics-password' });
    hosted = await HostedStandin.start(desktop);
    await startApp();
  }, 120_000);

  afterAll(async () => {
    await session?.stop();
    await hosted?.stop();
    await desktop?.stop();
  });

  it('counts the start and the screens shown, under the app’s own addresses', async () => {
    const [opened] = await waitFor(async () => ((await named('app_opened')).length > 0 ? named('app_opened') : undefined), {
      what: 'app_opened at the collector',
    });
    expect(opened?.properties).toMatchObject({ app: 'desktop', os: 'linux', $host: 'tessary' });
    expect(String(opened?.properties?.$current_url)).toMatch(/^app:\/\/tessary\//);

    await session.browser.$('a=Settings').click();
    const settingsView = await waitFor(
      async () => (await named('$pageview')).find((event) => event.properties?.$pathname === '/settings'),
      { what: 'the page view of the settings' },
    );
    expect(settingsView.properties?.$current_url).toBe('app://tessary/settings');
    // Every event names the screen by the app's own address, and no referrer goes along.
    for (const event of await hosted.events()) {
      expect(String(event.properties?.$current_url)).toMatch(/^app:\/\/tessary\//);
      for (const name of ['$referrer', '$referring_domain', '$initial_referrer', '$initial_current_url']) {
        expect(event.properties, `${event.event} carries ${name}`).not.toHaveProperty(name);
      }
    }
  }, 120_000);

  it('asks the welcome questions once, and sends the answers', async () => {
    await session.browser.url('app://localhost/');
    await session.waitForHtmlData('launch', 'left', 60_000);
    await waitFor(async () => (await bodyText()).includes(SURVEY), { what: 'the welcome questions' });
    await session.browser.$('[role="group"][aria-label="How did you hear about Tessary?"]').$('button=A friend or colleague').click();
    await session.browser.$('[role="group"][aria-label="Do you have a headset?"]').$('button=Meta Quest').click();
    await session.browser.$('button=Send answers').click();
    await waitFor(async () => !(await bodyText()).includes(SURVEY), { what: 'the questions to go' });
    const [answered] = await waitFor(async () => ((await named('survey_answered')).length > 0 ? named('survey_answered') : undefined), {
      what: 'survey_answered at the collector',
    });
    expect(answered?.properties).toMatchObject({ source: 'friend', headset: 'quest' });

    await session.stop();
    await startApp();
    expect(await bodyText()).not.toContain(SURVEY);
  }, 180_000);

  it('sends nothing once switched off, from the next start until it is switched on again', async () => {
    await openTelemetrySettings();
    const box = session.browser.$('input[type="checkbox"]');
    expect(await box.isSelected()).toBe(true);
    await box.click();
    await waitFor(async () => !(await box.isSelected()), { what: 'the switch to be off' });
    const openedBefore = (await named('app_opened')).length;

    await session.stop();
    await startApp();
    await openTelemetrySettings();
    const viewsWhileOff = (await named('$pageview')).length;
    // Switched on again, the next screen is counted; what happened while it was off never is.
    await session.browser.$('input[type="checkbox"]').click();
    await session.browser.$('nav[aria-label="Settings"] > a').click();
    await waitFor(async () => (await named('$pageview')).length > viewsWhileOff, { what: 'a page view after switching on' });
    expect((await named('app_opened')).length).toBe(openedBefore);
  }, 180_000);
});
