// A user opens a React XR project in its workspace, edits a file and saves it with the keyboard, goes back to an
// earlier version from the History popover, and adds a picture from this computer through the Assets tab.
// The real host runs the real agent service; the project is made through the agent's own interface.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentWithPackagesEnv } from './harness/host.ts';
import { agentBinary, hostBinary, requireBuilt } from './harness/paths.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';
import { chooseFile } from './harness/xdotool.ts';
import { agentCall } from './harness/page-commands.ts';

// Typed key by key; the driver loses the second of two equal keys in a row, so the note has none.
const NOTE = "const tendedBy = 'a gardener';";
// A one-pixel PNG.
const PIXEL = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

describe('working on the files of a project', () => {
  let desktop: Desktop;
  let session: AppSession;
  let folder = '';

  const text = (selector: string) =>
    session.run((wanted: string) => document.querySelector(wanted)?.textContent ?? null, selector);
  // Popovers and expanding entries move things while they animate: click once the target stands still.
  const clickWhenReady = async (selector: string) => {
    const target = session.browser.$(selector);
    await target.waitForClickable({ timeout: 20_000 });
    await target.click();
  };
  const appOnDisk = () => readFileSync(join(folder, 'src', 'App.jsx'), 'utf8');

  beforeAll(async () => {
    requireBuilt(agentBinary);
    desktop = await Desktop.start();
    session = await AppSession.start({
      binary: requireBuilt(hostBinary),
      desktop,
      env: agentWithPackagesEnv(desktop),
    });
    await session.waitForHtmlData('launch', 'left', 60_000);
    const created = (await session.run(agentCall, 'POST', '/projects', {
      name: 'Sky garden',
      template: 'react-xr-developer',
    })) as { id: string };
    const projects = join(desktop.home.home, 'projects');
    folder = join(projects, readdirSync(projects)[0] ?? '');
    await session.browser.url(`app://localhost/projects/${created.id}`);
    await session.waitForHtmlData('launch', 'left', 60_000);
  });

  afterAll(async () => {
    await session?.stop();
    await desktop?.stop();
  });

  it('opens the project with its App.jsx in the editor', async () => {
    await waitFor(async () => (await text('h1')) === 'Sky garden', { what: 'the project name', timeoutMs: 60_000 });
    await waitFor(async () => (await text('[data-testid="editor-path"]')) === 'src/App.jsx', {
      what: 'src/App.jsx in the editor bar',
    });
    await waitFor(async () => (await text('.cm-content'))?.includes('export default') === true, {
      what: 'the text of App.jsx in the editor',
    });
  });

  it('saves an edit with Ctrl+S, and the file on disk has it', async () => {
    await clickWhenReady('.cm-line');
    await session.browser.keys(['Control', 'End']);
    await session.browser.keys(['Enter']);
    await session.browser.keys(NOTE);
    await waitFor(async () => (await text('[data-testid="editor-path"]')) === 'src/App.jsx (unsaved)', {
      what: 'the unsaved mark',
    });
    expect(await text('[role="option"][aria-selected="true"]')).toBe('src/App.jsx •');

    await session.browser.keys(['Control', 's']);
    await waitFor(() => appOnDisk().includes(NOTE), { what: 'the note in src/App.jsx on disk' });
    await waitFor(async () => (await text('[data-testid="editor-path"]')) === 'src/App.jsx', {
      what: 'the unsaved mark to go',
    });
    expect(await session.browser.$('button=Save ⌘S').isEnabled()).toBe(false);
  });

  it('restores the version before the edit from the History popover', async () => {
    // A run would record the edit as a version; the test records it the same way, with git.
    execFileSync('git', ['-C', folder, 'commit', '-qam', 'Leave a note for the gardener'], {
      env: {
        ...process.env,
        HOME: desktop.home.home,
        GIT_AUTHOR_NAME: 'Gardener',
        GIT_AUTHOR_EMAIL: 'gardener@example.com',
        GIT_COMMITTER_NAME: 'Gardener',
        GIT_COMMITTER_EMAIL: 'gardener@example.com',
      },
    });

    await clickWhenReady('button*=History');
    await session.browser.$('span=Versions · 2').waitForDisplayed({ timeout: 20_000 });
    await clickWhenReady('button*=Leave a note for the gardener');
    await session.browser.$('p=This is the current version.').waitForDisplayed();

    // The list may be drawn anew as the history refreshes after the commit, closing an entry just opened:
    // open it until its restore button is there to press.
    const older = session.browser.$('button*=Sky garden');
    const confirmation = session.browser.$('p=Put every file back to this version? Later versions stay in the history.');
    await waitFor(
      async () => {
        if (await confirmation.isDisplayed()) return true;
        // A click can land just as the list is drawn anew; the next look tries again.
        const restore = session.browser.$('button=Restore this version');
        if (await restore.isClickable()) await restore.click().catch(() => undefined);
        else if ((await older.isClickable()) && (await older.getAttribute('aria-expanded')) !== 'true') await older.click().catch(() => undefined);
        return false;
      },
      { what: 'the older version open and its restore asked for', intervalMs: 500 },
    );
    await clickWhenReady('button=Restore');

    const notice = await session.browser.$('p*=Restored to ');
    await notice.waitForDisplayed({ timeout: 30_000 });
    expect(await notice.getText()).toMatch(/^Restored to [0-9a-f]{7}; recorded as a new version\.$/);
    expect(appOnDisk()).not.toContain(NOTE);
    await waitFor(async () => (await text('.cm-content'))?.includes(NOTE) === false, {
      what: 'the editor to show the restored text',
    });
    await clickWhenReady('button[title="Close"]');
  });

  it('scrubs a number with Alt-drag and saves the file when the drag ends', async () => {
    expect(appOnDisk()).toContain('const TOP = BENCH_TOP + 0.06');
    await clickWhenReady('.cm-line');
    await session.browser.keys(['Control', 'Home']);
    const number = await waitFor(
      () =>
        session.run(() => {
          const found = [...document.querySelectorAll('.cm-scrub-number')].find((mark) => mark.textContent === '0.06');
          const box = found?.getBoundingClientRect();
          if (found === undefined || box === undefined) return undefined;
          // The editor lays out after it scrolls: wait until the point hits the number itself.
          const x = Math.round(box.x + box.width / 2);
          const y = Math.round(box.y + box.height / 2);
          return found.contains(document.elementFromPoint(x, y)) ? { x, y } : undefined;
        }),
      { what: 'the number 0.06 marked for scrubbing' },
    );
    const ALT = '\uE00A';
    await session.browser.performActions([
      {
        type: 'key',
        id: 'keyboard',
        actions: [{ type: 'keyDown', value: ALT }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: ALT }],
      },
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: 'viewport', x: number.x, y: number.y },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', origin: 'pointer', x: 20, y: 0, duration: 100 },
          { type: 'pointerMove', origin: 'pointer', x: 20, y: 0, duration: 100 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
    await session.browser.releaseActions();
    await waitFor(() => appOnDisk().includes('const TOP = BENCH_TOP + 0.16'), { what: 'the scrubbed number on disk' });
    await waitFor(async () => (await text('[data-testid="editor-path"]')) === 'src/App.jsx', {
      what: 'the file to count as saved',
    });
  });

  it('adds a picture chosen in the file dialog to the project and previews it', async () => {
    const picture = join(desktop.home.home, 'sunset.png');
    writeFileSync(picture, Buffer.from(PIXEL, 'base64'));

    await clickWhenReady('button[role="tab"]=Assets');
    await session.browser.$('button*=Add').waitForEnabled();
    await clickWhenReady('button*=Add');
    const shown = async () => (await session.browser.$('figure img').isExisting()) === true;
    await chooseFile(session.env, 'Add assets to the project', picture, shown);

    const caption = await session.browser.$('figure figcaption');
    await caption.waitForDisplayed({ timeout: 30_000 });
    const added = (await caption.getText()).split('\n')[0] ?? '';
    expect(added).toMatch(/sunset\.png$/);
    expect(readFileSync(join(folder, added))).toEqual(Buffer.from(PIXEL, 'base64'));
    const width = await waitFor(
      () => session.run(() => (document.querySelector('figure img') as HTMLImageElement | null)?.naturalWidth || undefined),
      { what: 'the preview picture to load' },
    );
    expect(width).toBe(1);
  });
});
