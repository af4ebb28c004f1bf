// A new user makes a Splat World project on the home screen and opens its preview: the page draws the
// generated room as Gaussian splats. The scene tree of the running page lists the splat object ("world"),
// and a capture of the preview is a picture of a room, not an empty background. The real host runs the real
// agent service, which serves the project's development server; the page in the frame is the template's own.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentWithPackagesEnv } from './harness/host.ts';
import { agentBinary, hostBinary, requireBuilt } from './harness/paths.ts';
import { insidePreview, pictureColours, sceneCanvas } from './harness/preview-page.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

const TOOLBAR = '[role="toolbar"][aria-label="Preview"]';

describe('the preview of a Splat World project', () => {
  let desktop: Desktop;
  let session: AppSession;
  let folder = '';

  const text = (selector: string) =>
    session.run((wanted: string) => document.querySelector(wanted)?.textContent ?? null, selector);
  const clickWhenReady = async (selector: string, timeout = 20_000) => {
    const target = session.browser.$(selector);
    await target.waitForClickable({ timeout });
    await target.click();
  };
  const toolButton = (label: string) => session.browser.$(TOOLBAR).$(`button*=${label}`);

  beforeAll(async () => {
    requireBuilt(agentBinary);
    desktop = await Desktop.start();
    session = await AppSession.start({
      binary: requireBuilt(hostBinary),
      desktop,
      env: agentWithPackagesEnv(desktop),
    });
    await session.waitForHtmlData('launch', 'left', 60_000);
  });

  afterAll(async () => {
    await session?.stop();
    await desktop?.stop();
  });

  it('makes a Splat World project on the home screen, with its world in the project', async () => {
    await session.browser.$('li=No projects yet.').waitForDisplayed({ timeout: 30_000 });
    await session.browser.$('input[placeholder="My XR scene"]').setValue('Lounge walk');
    await session.browser.$('select').selectByVisibleText('Splat World');
    await clickWhenReady('button=Create', 30_000);
    await waitFor(async () => /^\/projects\/[^/]+$/.test(await session.run(() => location.pathname)) || undefined, {
      what: 'the workspace of the new project',
      timeoutMs: 60_000,
    });
    await waitFor(async () => (await text('h1')) === 'Lounge walk', { what: 'the project name', timeoutMs: 60_000 });
    const projects = join(desktop.home.home, 'projects');
    folder = join(projects, readdirSync(projects)[0] ?? '');
    const worlds = readdirSync(join(folder, 'public', 'worlds'));
    expect(worlds.length).toBeGreaterThan(0);
    expect(readdirSync(join(folder, 'public', 'worlds', worlds[0] ?? ''))).toEqual(
      expect.arrayContaining(['world.json', 'world.spz', 'collider.glb']),
    );
  });

  it('starts the preview, and the scene tree of the running page lists the splat world', async () => {
    // The packages install from the build's npm cache; the button waits for them.
    await clickWhenReady('button=Preview', 300_000);
    await session.browser.$('iframe[title="preview"]').waitForExist({ timeout: 60_000 });
    await toolButton('Scene').waitForClickable({ timeout: 60_000 });
    await toolButton('Scene').click();
    await session.browser.$('[role="treeitem"]').waitForExist({ timeout: 120_000 });
    // The splat object joins the scene once its file is loaded and decoded.
    await session.browser.$('input[placeholder="filter objects…"]').setValue('world');
    // A row reads its name, then its type ("worldSplatMesh…").
    await waitFor(
      () =>
        session.run(() =>
          [...document.querySelectorAll('[role="treeitem"]')].some((row) => /^world(?![a-z0-9-])/.test(row.textContent?.trim() ?? '')),
        ),
      { what: 'the "world" object in the scene tree', timeoutMs: 240_000 },
    );
  }, 600_000);

  it('draws the room: a capture of the preview has many colours, none covering the picture', async () => {
    const canvas = await insidePreview(session, () =>
      waitFor(() => session.run(sceneCanvas), { what: 'the scene’s canvas in the frame', timeoutMs: 120_000 }),
    );
    expect(canvas.webgl2).toBe(true);
    await toolButton('Capture').waitForClickable({ timeout: 20_000 });
    await toolButton('Capture').click();
    const dialog = session.browser.$('[role="dialog"][aria-label="A capture of the preview"]');
    await dialog.waitForDisplayed({ timeout: 60_000 });
    const picture = await dialog.$('img[alt="What the preview showed"]').getAttribute('src');
    expect(picture).toMatch(/^data:image\/jpeg;base64,/);
    // Walls, floor planks, windows and furniture: far more colours than the plain background and a sign.
    const { colours, commonest } = await session.run(pictureColours, picture);
    expect(colours).toBeGreaterThanOrEqual(24);
    expect(commonest).toBeLessThan(0.5);
  }, 300_000);
});
