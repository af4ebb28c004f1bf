// A new user makes a Unity for Quest project on the home screen. Without Unity on the computer the native
// preview says what is missing; with a Unity Editor and the Unity CLI installed (the stand-in toolchain, in
// the app's own home and on its PATH) the next start of the app finds them, and "Capture a frame" shows the
// engine's picture and the check that came with it. The real host runs the real agent service.
import { mkdirSync, readdirSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentWithPackagesEnv } from './harness/host.ts';
import { agentBinary, hostBinary, repoRoot, requireBuilt } from './harness/paths.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

const TOOLBAR = '[role="toolbar"][aria-label="Native preview"]';
const STANDINS = join(repoRoot, 'standins', 'toolchains');
const PICTURE = 'img[alt="The main camera\'s view in play mode"]';

describe('the native preview of a Unity project', () => {
  let desktop: Desktop;
  let session: AppSession;
  let env: Record<string, string>;
  let bin = '';
  let projectId = '';

  const bodyText = () => session.run(() => document.body.textContent ?? '');
  const start = async () => {
    session = await AppSession.start({ binary: requireBuilt(hostBinary), desktop, env });
    await session.waitForHtmlData('launch', 'left', 60_000);
  };
  const showPreview = async () => {
    const preview = session.browser.$('button=Preview');
    await preview.waitForClickable({ timeout: 60_000 });
    await preview.click();
    await session.browser.$(TOOLBAR).waitForExist({ timeout: 30_000 });
  };

  beforeAll(async () => {
    requireBuilt(agentBinary);
    desktop = await Desktop.start();
    bin = join(desktop.home.root, 'bin');
    mkdirSync(bin, { recursive: true });
    env = { ...agentWithPackagesEnv(desktop), PATH: `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}` };
    await start();
  });

  afterAll(async () => {
    await session?.stop();
    await desktop?.stop();
  });

  it('makes a Unity for Quest project on the home screen and says that Unity is missing', async () => {
    await session.browser.$('li=No projects yet.').waitForDisplayed({ timeout: 30_000 });
    await session.browser.$('input[placeholder="My XR scene"]').setValue('Quest room');
    await session.browser.$('select').selectByVisibleText('Unity for Quest');
    const create = session.browser.$('button=Create');
    await create.waitForClickable({ timeout: 30_000 });
    await create.click();
    const route = await waitFor(async () => /^\/projects\/([^/]+)$/.exec(await session.run(() => location.pathname))?.[1], {
      what: 'the workspace of the new project',
      timeoutMs: 60_000,
    });
    projectId = decodeURIComponent(route);
    await showPreview();
    await waitFor(async () => (await bodyText()).includes('No Unity Editor was found on this computer.'), {
      what: 'the missing-Unity text',
      timeoutMs: 30_000,
    });
    expect(await session.browser.$(TOOLBAR).$('button*=Capture a frame').isEnabled()).toBe(false);
    expect(await session.browser.$('a=Unity Hub').isExisting()).toBe(true);
  });

  it('finds the installed Unity on the next start and shows a captured frame with its check', async () => {
    const editor = join(desktop.home.home, 'Unity', 'Hub', 'Editor', '6000.0.23f1', 'Editor');
    mkdirSync(join(editor, 'Data', 'PlaybackEngines', 'AndroidPlayer'), { recursive: true });
    symlinkSync(join(STANDINS, 'unity-editor'), join(editor, 'Unity'));
    symlinkSync(join(STANDINS, 'unity-cli'), join(bin, 'unity'));
    await session.stop();
    await start();

    const open = session.browser.$(`li[data-project="${projectId}"] a`);
    await open.waitForClickable({ timeout: 30_000 });
    await open.click();
    await showPreview();
    await waitFor(async () => (await bodyText()).includes('Capture a frame to see the scene as the main camera sees it'), {
      what: 'the hint of a ready Unity',
      timeoutMs: 30_000,
    });
    const capture = session.browser.$(TOOLBAR).$('button*=Capture a frame');
    await capture.waitForClickable({ timeout: 60_000 });
    await capture.click();

    await session.browser.$(PICTURE).waitForExist({ timeout: 120_000 });
    await waitFor(
      () => session.run((selector: string) => document.querySelector<HTMLImageElement>(selector)?.naturalWidth ?? 0, PICTURE),
      { what: 'the frame to be decoded' },
    );
    expect(await session.run((selector: string) => document.querySelector<HTMLImageElement>(selector)?.naturalWidth, PICTURE)).toBe(48);
    const bar = await session.browser.$(TOOLBAR).getText();
    expect(bar).toContain('play mode ran 60 frames without errors');
    expect(bar).not.toContain('ok: ');
    const projects = join(desktop.home.home, 'projects');
    expect(readdirSync(projects)).toHaveLength(1);
  }, 300_000);
});
