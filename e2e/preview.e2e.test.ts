// A user opens a React XR project, starts its live preview and works with it from the toolbar: the emulated
// headset and room the page reports, the scene tree of the running page (an object chosen there opens its
// code), and a recording refused until the preview is in AR or VR. The real host runs the real agent
// service, which serves the project's development server; the page in the frame is the template's own.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentHomeEnv } from './harness/host.ts';
import { agentCall, choose } from './harness/page-commands.ts';
import { agentBinary, hostBinary, repoRoot, requireBuilt } from './harness/paths.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

const TOOLBAR = '[role="toolbar"][aria-label="Preview"]';
const npmCache = process.env.TESSARY_NPM_CACHE ?? join(repoRoot, 'build', 'npm-cache');

describe('the live preview of a web project', () => {
  let desktop: Desktop;
  let session: AppSession;

  const text = (selector: string) =>
    session.run((wanted: string) => document.querySelector(wanted)?.textContent ?? null, selector);
  const value = (selector: string) =>
    session.run((wanted: string) => document.querySelector<HTMLSelectElement>(wanted)?.value ?? null, selector);
  const clickWhenReady = async (selector: string, timeout = 20_000) => {
    const target = session.browser.$(selector);
    await target.waitForClickable({ timeout });
    await target.click();
  };
  // Text selectors do not combine with CSS: find the toolbar first, then the button in it.
  const toolButton = (label: string) => session.browser.$(TOOLBAR).$(`button*=${label}`);

  beforeAll(async () => {
    requireBuilt(agentBinary);
    desktop = await Desktop.start();
    session = await AppSession.start({
      binary: requireBuilt(hostBinary),
      desktop,
      env: { ...agentHomeEnv(desktop), npm_config_cache: npmCache, npm_config_prefer_offline: 'true' },
    });
    await session.waitForHtmlData('launch', 'left', 60_000);
    const created = (await session.run(agentCall, 'POST', '/projects', {
      name: 'Sky garden',
      template: 'react-xr-developer',
    })) as { id: string };
    await session.browser.url(`app://localhost/projects/${created.id}`);
    await session.waitForHtmlData('launch', 'left', 60_000);
  });

  afterAll(async () => {
    await session?.stop();
    await desktop?.stop();
  });

  it('starts the preview once the packages are in, and the page reports its emulated headset and room', async () => {
    // The packages install from the build's npm cache; the button waits for them.
    await clickWhenReady('button=Preview', 300_000);
    const frame = session.browser.$('iframe[title="preview"]');
    await frame.waitForExist({ timeout: 60_000 });
    expect(await frame.getAttribute('src')).toMatch(/^http:\/\/(127\.0\.0\.1|localhost|\[::1\]):\d+\//);
    expect(await frame.getAttribute('sandbox')).toBe('allow-forms allow-scripts allow-same-origin');
    expect(await frame.getAttribute('allow')).toBe('xr-spatial-tracking; accelerometer; gyroscope; magnetometer; fullscreen');

    await waitFor(async () => (await value('select[aria-label="Headset"]')) === 'quest3', {
      what: 'the headset menu showing the reported Quest 3',
      timeoutMs: 120_000,
    });
    await waitFor(async () => (await value('select[aria-label="Room"]')) === 'living_room', {
      what: 'the room menu showing the reported living room',
    });

    await session.run(choose, 'select[aria-label="Room"]', 'music_room');
    await waitFor(async () => (await value('select[aria-label="Room"]')) === 'music_room', {
      what: 'the room menu to follow the page into the music room',
    });
  });

  it('shows the running scene, and an object chosen there opens its code beside the preview', async () => {
    await toolButton('Scene').waitForClickable({ timeout: 20_000 });
    await toolButton('Scene').click();
    // The tree draws only the rows in view: narrow it to the sun before looking for it.
    await session.browser.$('[role="treeitem"]').waitForExist({ timeout: 60_000 });
    await session.browser.$('input[placeholder="filter objects…"]').setValue('sun');
    const sun = '[role="treeitem"][title^="DirectionalLight — src/App.jsx:"]';
    await waitFor(async () => (await text(sun))?.includes('App.jsx:') === true, { what: 'the filtered sun row' });
    await clickWhenReady(sun);

    await waitFor(async () => (await text('[data-testid="editor-path"]')) === 'src/App.jsx', {
      what: 'App.jsx in the editor',
    });
    expect(await session.browser.$('button=Split').getAttribute('aria-pressed')).toBe('true');
    expect(await session.browser.$(`${sun}[aria-selected="true"]`).isExisting()).toBe(true);
  });

  it('refuses to record before the preview is in AR or VR, and is ready to try again', async () => {
    await toolButton('Record').waitForClickable({ timeout: 20_000 });
    await toolButton('Record').click();
    await waitFor(async () => (await text(`${TOOLBAR} [role="status"]`)) === 'Enter AR or VR in the preview first, then record.', {
      what: 'the page’s refusal in the status line',
    });
    expect(await toolButton('Record').isEnabled()).toBe(true);
  });
});
