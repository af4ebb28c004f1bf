// A new user makes a React XR project on the home screen, starts its live preview and works with it: the scene
// the page draws, the scene tree of the running page and Alt+click in the page (an object chosen either way
// opens its code), the emulated headset and room, a play-through recorded in VR as a fixture and replayed
// against its golden scene and picture, and a capture kept in the project's Captures. The real host runs the
// real agent service, which serves the project's development server; the page in the frame is the template's
// own.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentWithPackagesEnv } from './harness/host.ts';
import { agentCall, choose } from './harness/page-commands.ts';
import { agentBinary, hostBinary, requireBuilt } from './harness/paths.ts';
import {
  editorSelectionLines,
  insidePreview,
  inXrSession,
  pictureColours,
  projectOnCanvas,
  sceneCanvas,
  walkTheHeadset,
} from './harness/preview-page.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

const TOOLBAR = '[role="toolbar"][aria-label="Preview"]';
const STATUS = `${TOOLBAR} [role="status"]`;
// The template's camera and the top of its bench (src/App.jsx, src/components/Room.jsx).
const CAMERA = { eye: [0, 1.6, 0.6], target: [0, 1.0, -1.2], fov: 60 } as const;
const ON_THE_BENCH = [0.25, 0.8, -0.9] as const;

/** The 1-based lines of the first line of `text` that contains `marker` and of the next line holding `end`. */
function linesOf(text: string, marker: string, end: string): { from: number; to: number } {
  const lines = text.split('\n');
  const from = lines.findIndex((line) => line.includes(marker));
  if (from < 0) throw new Error(`no "${marker}" in the file`);
  const to = lines.findIndex((line, at) => at >= from && line.includes(end));
  return { from: from + 1, to: to + 1 };
}

describe('the live preview of a web project', () => {
  let desktop: Desktop;
  let session: AppSession;
  let projectId = '';
  let folder = '';
  let fixture = '';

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
  const status = async () => (await text(STATUS)) ?? '';
  const editorPath = () => text('[data-testid="editor-path"]');

  /** Chooses a fixture in the toolbar's menu and waits for the replay's verdict. */
  async function replay(name: string): Promise<string> {
    await waitFor(async () => (await session.browser.$('select[aria-label="Fixture"]').isEnabled()) || undefined, {
      what: 'the fixture menu to be ready',
      timeoutMs: 60_000,
    });
    await session.run(choose, 'select[aria-label="Fixture"]', name);
    await waitFor(async () => (await status()) === `replaying ${name}`, { what: 'the replay to start' });
    return waitFor(
      async () => {
        const shown = await status();
        return shown.startsWith('replaying') ? undefined : shown;
      },
      { what: `the replay of ${name} to end`, timeoutMs: 240_000 },
    );
  }

  /** Enters VR with the page's own button, once the page is drawing its scene. */
  const enterVr = () =>
    insidePreview(session, async () => {
      await waitFor(() => session.run(sceneCanvas), { what: 'the scene’s canvas', timeoutMs: 120_000 });
      const enter = session.browser.$('button=Enter VR');
      await enter.waitForEnabled({ timeout: 60_000 });
      await enter.click();
      await waitFor(() => session.run(inXrSession), { what: 'the page to enter VR', timeoutMs: 60_000 });
    });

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

  it('makes a React XR project on the home screen and opens its workspace', async () => {
    await session.browser.$('li=No projects yet.').waitForDisplayed({ timeout: 30_000 });
    await session.browser.$('input[placeholder="My XR scene"]').setValue('Sky garden');
    await session.browser.$('select').selectByVisibleText('React XR');
    await clickWhenReady('button=Create', 30_000);
    const route = await waitFor(async () => /^\/projects\/([^/]+)$/.exec(await session.run(() => location.pathname))?.[1], {
      what: 'the workspace of the new project',
      timeoutMs: 60_000,
    });
    projectId = decodeURIComponent(route);
    await waitFor(async () => (await text('h1')) === 'Sky garden', { what: 'the project name', timeoutMs: 60_000 });
    const projects = join(desktop.home.home, 'projects');
    folder = join(projects, readdirSync(projects)[0] ?? '');
    expect(existsSync(join(folder, 'src', 'App.jsx'))).toBe(true);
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
  }, 480_000);

  it('shows the running scene, and an object chosen there opens its code at its lines', async () => {
    await toolButton('Scene').waitForClickable({ timeout: 20_000 });
    await toolButton('Scene').click();
    // The tree draws only the rows in view: narrow it to the sun before looking for it.
    await session.browser.$('[role="treeitem"]').waitForExist({ timeout: 60_000 });
    await session.browser.$('input[placeholder="filter objects…"]').setValue('sun');
    const sun = '[role="treeitem"][title^="DirectionalLight — src/App.jsx:"]';
    await waitFor(async () => (await text(sun))?.includes('App.jsx:') === true, { what: 'the filtered sun row' });
    await clickWhenReady(sun);

    await waitFor(async () => (await editorPath()) === 'src/App.jsx', { what: 'App.jsx in the editor' });
    expect(await session.browser.$('button=Split').getAttribute('aria-pressed')).toBe('true');
    expect(await session.browser.$(`${sun}[aria-selected="true"]`).isExisting()).toBe(true);
    const sunLines = linesOf(readFileSync(join(folder, 'src', 'App.jsx'), 'utf8'), '<directionalLight', '/>');
    await waitFor(async () => JSON.stringify(await session.run(editorSelectionLines)) === JSON.stringify(sunLines), {
      what: `the editor to select lines ${sunLines.from}–${sunLines.to} of App.jsx`,
    });
  });

  it('opens the code of the object under an Alt+click in the page', async () => {
    const benchTop = linesOf(readFileSync(join(folder, 'src', 'components', 'Room.jsx'), 'utf8'), 'name="bench-top"', '</mesh>');
    // The bench comes with the physics, a moment after the lights: wait until the tree shows it.
    const filter = session.browser.$('input[placeholder="filter objects…"]');
    await filter.clearValue();
    await filter.setValue('bench-top');
    await session.browser
      .$(`[role="treeitem"][title^="Mesh — src/components/Room.jsx:${benchTop.from}:"]`)
      .waitForExist({ timeout: 120_000 });
    const frame = await session.run(() => {
      const rect = document.querySelector('iframe[title="preview"]')?.getBoundingClientRect();
      return rect === undefined ? null : { left: rect.left, top: rect.top };
    });
    expect(frame).not.toBeNull();
    await insidePreview(session, async () => {
      const canvas = await waitFor(() => session.run(sceneCanvas), { what: 'the scene’s canvas' });
      const at = projectOnCanvas(ON_THE_BENCH, CAMERA.eye, CAMERA.target, CAMERA.fov, canvas.width, canvas.height);
      // The driver places pointer actions in the window's viewport, also while it is switched into a frame;
      // switched into it, the press goes to the frame's page as a person's would.
      const x = Math.round((frame?.left ?? 0) + canvas.left + at.x);
      const y = Math.round((frame?.top ?? 0) + canvas.top + at.y);
      const alt = session.browser.action('key').down(Key.Alt).pause(0).pause(0).pause(0).up(Key.Alt);
      const mouse = session.browser
        .action('pointer', { parameters: { pointerType: 'mouse' } })
        .pause(0)
        .move({ x, y, origin: 'viewport' })
        .down({ button: 0 })
        .up({ button: 0 });
      await session.browser.actions([alt, mouse]);
    });
    await waitFor(async () => (await editorPath()) === 'src/components/Room.jsx', { what: 'Room.jsx in the editor' });
    await waitFor(async () => JSON.stringify(await session.run(editorSelectionLines)) === JSON.stringify(benchTop), {
      what: `the editor to select the bench top, lines ${benchTop.from}–${benchTop.to}`,
    });
  });

  it('shows the scene drawn with WebGL 2, and a capture of it is not blank', async () => {
    const canvas = await insidePreview(session, () =>
      waitFor(() => session.run(sceneCanvas), { what: 'the scene’s canvas in the frame', timeoutMs: 120_000 }),
    );
    expect(canvas.webgl2).toBe(true);

    await toolButton('Capture').waitForClickable({ timeout: 20_000 });
    await toolButton('Capture').click();
    const dialog = session.browser.$('[role="dialog"][aria-label="A capture of the preview"]');
    await dialog.waitForDisplayed({ timeout: 30_000 });
    const picture = await dialog.$('img[alt="What the preview showed"]').getAttribute('src');
    expect(picture).toMatch(/^data:image\/jpeg;base64,/);
    // The background, the bench, the floor and the coloured shapes: many colours, none covering everything.
    const { colours, commonest } = await session.run(pictureColours, picture);
    expect(colours).toBeGreaterThanOrEqual(8);
    expect(commonest).toBeLessThan(0.9);
  }, 300_000);

  it('keeps the capture, which the Captures tab then lists with its thumbnail', async () => {
    const dialog = session.browser.$('[role="dialog"][aria-label="A capture of the preview"]');
    await dialog.$('button=Keep in Captures').click();
    await dialog.$('button=Kept in Captures').waitForExist({ timeout: 30_000 });
    expect(await dialog.$('button=Kept in Captures').isEnabled()).toBe(false);
    await dialog.$('button=Close').click();
    await dialog.waitForExist({ reverse: true, timeout: 10_000 });

    await session.browser.$('[role="tablist"][aria-label="Project content"]').$('button=Captures').click();
    await waitFor(async () => (await session.run(() => document.body.textContent ?? '')).includes('Captures (1)'), {
      what: 'the tab to count one capture',
    });
    const thumbnail = await waitFor(
      () =>
        session.run(() => {
          const image = document.querySelector<HTMLImageElement>('button[aria-label^="The capture of "] img');
          return image !== null && image.complete && image.naturalWidth > 0 ? image.src : null;
        }),
      { what: 'the thumbnail to load' },
    );
    // The page may draw a picture it has just decoded before its pixels are there: look until they are.
    await waitFor(async () => (await session.run(pictureColours, thumbnail)).colours >= 8, { what: 'the thumbnail’s colours' });
    await session.browser.$('[role="tablist"][aria-label="Project content"]').$('button=Files').click();
  });

  it('refuses to record before the preview is in AR or VR, and is ready to try again', async () => {
    await toolButton('Record').waitForClickable({ timeout: 20_000 });
    await toolButton('Record').click();
    await waitFor(async () => (await status()) === 'Enter AR or VR in the preview first, then record.', {
      what: 'the page’s refusal in the status line',
    });
    expect(await toolButton('Record').isEnabled()).toBe(true);
  });

  it('switches the emulated headset and the room', async () => {
    await session.run(choose, 'select[aria-label="Headset"]', 'glasses');
    await waitFor(async () => (await value('select[aria-label="Headset"]')) === 'glasses', {
      what: 'the page to come back with the Meta VR Glasses',
      timeoutMs: 120_000,
    });
    await session.run(choose, 'select[aria-label="Room"]', 'music_room');
    await waitFor(async () => (await value('select[aria-label="Room"]')) === 'music_room', {
      what: 'the room menu to follow the page into the music room',
    });
    // The play-through below is made with the controllers of the Quest 3.
    await session.run(choose, 'select[aria-label="Headset"]', 'quest3');
    await waitFor(async () => (await value('select[aria-label="Headset"]')) === 'quest3', {
      what: 'the page to come back with the Quest 3',
      timeoutMs: 120_000,
    });
    await insidePreview(session, () => waitFor(() => session.run(sceneCanvas), { what: 'the scene again', timeoutMs: 120_000 }));
  }, 480_000);

  it('records a play-through in VR and saves it as a fixture with its golden picture and scene', async () => {
    await enterVr();
    await toolButton('Record').click();
    await toolButton('Stop & save').waitForClickable({ timeout: 20_000 });
    const moved = await insidePreview(session, () => session.run(walkTheHeadset, 90));
    expect(moved).toBe(90);
    await toolButton('Stop & save').click();

    const saved = await waitFor(
      async () => /^saved (tests\/xr\/\S+\.xrrec\.json) \((\d+) frames, golden image, (\d+) scene objects\)$/.exec(await status()),
      { what: 'the saved fixture in the status line', timeoutMs: 60_000 },
    );
    fixture = saved[1] ?? '';
    expect(Number(saved[2])).toBeGreaterThanOrEqual(90);
    expect(Number(saved[3])).toBeGreaterThan(10);
    const stored = JSON.parse(readFileSync(join(folder, fixture), 'utf8')) as Record<string, unknown>;
    expect(Object.keys(stored)).toEqual(['format', 'version', 'device', 'recordedAt', 'frames', 'mode', 'room', 'golden', 'scene', 'iwer']);
    expect(stored).toMatchObject({ format: 'tessary.xrrec', version: 1, device: 'metaQuest3', mode: 'immersive-vr', room: 'music_room' });
    expect(stored.golden).toMatch(/^data:image\/jpeg;base64,/);
  }, 300_000);

  it('replays the fixture from the menu, and the scene and picture match', async () => {
    const name = fixture.slice('tests/xr/'.length);
    await waitFor(
      () => session.run((wanted: string) => [...document.querySelectorAll('select[aria-label="Fixture"] option')].some((o) => o.textContent === wanted), name),
      { what: 'the new fixture in the menu', timeoutMs: 60_000 },
    );
    // The picture check itself lets a few pixels differ, and says how many did.
    expect(await replay(name)).toMatch(/^✓ scene matches · ✓ image matches \(\d+\.\d% pixels\)$/);
  }, 360_000);

  it('tells that the replay differs once the scene has changed', async () => {
    const name = fixture.slice('tests/xr/'.length);
    const app = readFileSync(join(folder, 'src', 'App.jsx'), 'utf8');
    expect(app).toContain('<meshStandardMaterial color="#f76b15" />');
    await session.run(agentCall, 'PUT', `/projects/${encodeURIComponent(projectId)}/file`, {
      path: 'src/App.jsx',
      content: app.replace('<meshStandardMaterial color="#f76b15" />', '<meshStandardMaterial color="#2563eb" />'),
    });
    // Once the development server serves the new colour, the page starts afresh with it.
    await insidePreview(session, async () => {
      await waitFor(
        () => session.run(async () => (await (await fetch('/src/App.jsx', { cache: 'no-store' })).text()).includes('#2563eb')),
        { what: 'the development server to serve the changed App.jsx', timeoutMs: 60_000 },
      );
      // The page that loads again knows nothing of the mark on this one's window.
      await session.run(() => {
        Object.assign(window, { e2eBeforeReload: true });
        setTimeout(() => location.reload(), 0);
      });
      await waitFor(() => session.run(() => !('e2eBeforeReload' in window) && !document.hidden), {
        what: 'the page to load again',
        timeoutMs: 120_000,
      });
    });
    // As when it was recorded, the user enters VR, then replays.
    await enterVr();
    const verdict = await replay(name);
    // The cube is small in the view: its picture may stay within the picture check's margin.
    expect(verdict).toMatch(/^✗ recoloured Mesh@\d+ #f76b15 → #2563eb · [✓✗] image (matches|differs) \(\d+\.\d% pixels\)$/);
  }, 720_000);
});
