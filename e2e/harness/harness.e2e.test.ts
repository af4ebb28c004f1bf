// The harness itself, proven on the bench's reference program: a WebKitGTK window that serves a page through
// app://localhost/ under a strict content policy, started by WebKitWebDriver on a private bus and display.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { join } from 'node:path';
import { Desktop, RUN_MARKER } from './desktop.ts';
import { fixturesDir, referenceBinary, requireBuilt } from './paths.ts';
import { commandLine, isAlive, processesWithEnv } from './processes.ts';
import { AppSession } from './session.ts';
import { waitFor } from './wait.ts';

describe('the harness', () => {
  let desktop: Desktop;
  let session: AppSession;

  beforeAll(async () => {
    desktop = await Desktop.start();
    session = await AppSession.start({
      binary: requireBuilt(referenceBinary),
      desktop,
      env: { TESSARY_REFERENCE_DIST: join(fixturesDir, 'reference-page') },
    });
  });

  afterAll(async () => {
    await session?.stop();
    await desktop?.stop();
  });

  it('runs scripts in the page and sees its first command answered', async () => {
    expect(await session.browser.getUrl()).toBe('app://localhost/');
    await session.waitForHtmlData('sidecarInfo', 'null');
    expect(await session.browser.getTitle()).toBe('Tessary');
  });

  it('hands the desktop environment to the app it starts', async () => {
    const apps = processesWithEnv(RUN_MARKER, desktop.marker).filter((pid) => commandLine(pid)[0] === referenceBinary);
    expect(apps).toHaveLength(1);
    expect(commandLine(apps[0]!)).toEqual([referenceBinary, '--automation']);
  });

  it('reloads a deep path and gets the page again', async () => {
    await session.browser.url('app://localhost/projects/abc');
    await session.waitForHtmlData('path', '/projects/abc');
    await session.run(() => document.documentElement.removeAttribute('data-path'));
    await session.browser.refresh();
    await session.waitForHtmlData('path', '/projects/abc');
  });

  it('closes the window and the app ends', async () => {
    const [app] = processesWithEnv(RUN_MARKER, desktop.marker).filter((pid) => commandLine(pid)[0] === referenceBinary);
    await session.closeWindow();
    await waitFor(() => !isAlive(app!), { what: 'the reference program to end', timeoutMs: 20_000 });
  });

  it('leaves no process behind', async () => {
    await session.stop();
    await desktop.stop({ keepFiles: true });
    expect(processesWithEnv(RUN_MARKER, desktop.marker)).toEqual([]);
  });
});
