// A new user opens Settings → Components and sees what runs the projects (on Linux the bundle carries no
// Node.js of its own: the one on this computer) and that the Chromium of this computer was found to check
// that scenes load: nothing to download, nothing to install. The real host runs the real agent service.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentHomeEnv } from './harness/host.ts';
import { agentBinary, hostBinary, requireBuilt } from './harness/paths.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

describe('the Components settings', () => {
  let desktop: Desktop;
  let session: AppSession;

  const sectionText = () =>
    session.run(() => document.querySelector('section[aria-labelledby]')?.textContent ?? '');

  beforeAll(async () => {
    requireBuilt(agentBinary);
    desktop = await Desktop.start({ keyringPassword: 'e2e-login-password' });
    session = await AppSession.start({ binary: requireBuilt(hostBinary), desktop, env: agentHomeEnv(desktop) });
    await session.waitForHtmlData('launch', 'left', 60_000);
    expect(await session.htmlData('agent')).toBe('ready');
  });

  afterAll(async () => {
    await session?.stop();
    await desktop?.stop();
  });

  it('shows the Node.js and the Chromium found on this computer, both ready', async () => {
    await (await session.browser.$('li=No projects yet.')).waitForDisplayed({ timeout: 30_000 });
    await session.browser.$('a=Settings').click();
    await session.browser.$('nav[aria-label="Settings"]').$('a=Components').click();
    await (await session.browser.$('h2=Components')).waitForDisplayed({ timeout: 30_000 });
    const text = await waitFor(
      async () => {
        const shown = await sectionText();
        return shown.includes('Chromium on this computer') ? shown : undefined;
      },
      { what: 'the section to name the Chromium it found', timeoutMs: 30_000 },
    );
    expect(text).toContain('Everything a project needs comes with Tessary. There is nothing to install first.');
    // The agent runs the first node on the app's PATH.
    const node = execFileSync('node', ['--version'], { env: session.env, encoding: 'utf8' }).trim().replace(/^v/, '');
    expect(text).toContain(`Runs your projectsNode.js ${node} on this computerready`);
    expect(text).toContain('Checks that scenes loadChromium on this computerready');
    expect(text.match(/ready/g)).toHaveLength(2);
    expect(text).not.toContain('No browser yet');
    expect(await session.browser.$('button=Download').isExisting()).toBe(false);
    expect(await session.run(() => location.pathname + location.search)).toBe('/settings?section=components');
  });
});
