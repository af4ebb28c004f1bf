// The harness itself, proven on the bench's reference program: a WebKitGTK window that serves a page through
// app://localhost/ under a strict content policy, started by WebKitWebDriver on a private bus and display.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { join } from 'node:path';
import { Desktop, RUN_MARKER } from './desktop.ts';
import { addFrame, FrameServer, frameEvents, installFrameCollector } from './frame-server.ts';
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
      env: { TESSARY_REFERENCE_DIST: join(fixturesDir, 'reference-page'), TESSARY_STARTUP_PROBE: '1' },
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

  it("captures the app's own output through the driver", async () => {
    await session.driver.output.waitForLine('stdout', /^startup-probe: first-command$/, 10_000);
  });

  it('hands the desktop environment to the app it starts', async () => {
    const app = await session.appPid(referenceBinary);
    expect(processesWithEnv(RUN_MARKER, desktop.marker)).toContain(app);
    expect(commandLine(app)).toEqual([referenceBinary, '--automation']);
  });

  it('reloads a deep path and gets the page again', async () => {
    await session.browser.url('app://localhost/projects/abc');
    await session.waitForHtmlData('path', '/projects/abc');
    await session.run(() => document.documentElement.removeAttribute('data-path'));
    await session.browser.refresh();
    await session.waitForHtmlData('path', '/projects/abc');
  });

  it('awaits promises returned by page scripts', async () => {
    expect(await session.run(() => window.__TESSARY__.invoke('sidecar_info'))).toBeNull();
  });

  it('sees frames load, policy violations, and a bridge that leaks into frames', async () => {
    const frames = await FrameServer.start();
    try {
      await session.run(installFrameCollector);
      await session.run(addFrame, frames.url('127.0.0.1', 'probe-loopback'), 'probe-loopback');
      await session.run(addFrame, frames.url('localhost', 'named-localhost'), 'named-localhost');
      await session.waitInPage(
        () => {
          const seen = (window as unknown as { __e2eFrames: { messages: { type: string }[]; violations: unknown[] } }).__e2eFrames;
          return seen.messages.some((m) => m.type === 'report') && seen.violations.length > 0 ? seen : null;
        },
        'the probe frame to report and the policy to block the localhost frame',
      );
      const { messages, violations } = await session.run(frameEvents);
      // WebKit reports only the origin of a blocked cross-origin frame
      expect(violations).toEqual([{ blockedURI: `http://localhost:${frames.port}`, directive: 'frame-src' }]);
      expect(frames.requested('named-localhost')).toEqual([]);
      // this program registers its handler in the page's main world, so a frame can reach it: the probe must say so
      const report = messages.find((m) => m.type === 'report')!.report!;
      expect(report.reachableHandlers).toEqual(['tessary']);
      expect(report.parentBridge).toBe('SecurityError');
    } finally {
      await frames.stop();
    }
  });

  it('closes the window and the app ends', async () => {
    const app = await session.appPid(referenceBinary);
    await session.closeWindow();
    await waitFor(() => !isAlive(app), { what: 'the reference program to end', timeoutMs: 20_000 });
  });

  it('leaves no process behind', async () => {
    await session.stop();
    await desktop.stop({ keepFiles: true });
    expect(processesWithEnv(RUN_MARKER, desktop.marker)).toEqual([]);
  });
});
