// A user starts Tessary from a fork link. The launch screen shows the product while the agent service starts,
// then the projects screen takes over; the fork link reaches the fork listeners; an error in the page is
// reported once to the hosted service, without the user's home folder in it; no update notice appears when the
// updater is switched off.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { HostedCollector } from './harness/hosted-collector.ts';
import { agentHomeEnv } from './harness/host.ts';
import { agentBinary, hostBinary, requireBuilt } from './harness/paths.ts';
import { runToEnd } from './harness/processes.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

describe('Tessary started with a fork link', () => {
  let desktop: Desktop;
  let session: AppSession;
  let collector: HostedCollector;

  beforeAll(async () => {
    requireBuilt(agentBinary);
    collector = await HostedCollector.start();
    desktop = await Desktop.start();
    session = await AppSession.start({
      binary: requireBuilt(hostBinary),
      args: ['tessary://fork/ab12cd34/'],
      desktop,
      env: { ...agentHomeEnv(desktop), TESSARY_HOSTED_URL: collector.url },
    });
  });

  afterAll(async () => {
    await session?.stop();
    await desktop?.stop();
    await collector?.stop();
  });

  it('leaves the launch screen for the projects screen once the agent service answers', async () => {
    await session.waitForHtmlData('launch', 'left', 60_000);
    expect(await session.htmlData('agent')).toBe('ready');
    const screen = await session.run(() => ({
      path: location.pathname,
      title: document.querySelector('h1')?.textContent ?? null,
      launchMark: document.querySelector('svg[aria-label="Tessary"]') !== null,
      status: document.querySelector('[role="status"]')?.textContent ?? null,
    }));
    expect(screen).toEqual({ path: '/', title: 'Projects', launchMark: false, status: '0.15.4' });
  });

  it('can draw 3D in the page: WebGL 2 is there also when the machine has no GPU', async () => {
    const drawn = await session.run(() => {
      const gl = document.createElement('canvas').getContext('webgl2');
      if (gl === null) return null;
      gl.clearColor(0, 1, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      const pixel = new Uint8Array(4);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
      return [...pixel];
    });
    expect(drawn).toEqual([0, 255, 0, 255]);
  });

  it('hands the fork link it was started with to the fork listeners', async () => {
    await session.waitForHtmlData('forkLink', 'ab12cd34');
  });

  it('passes a fork link opened while it runs to the fork listeners too', async () => {
    const second = await runToEnd(hostBinary, ['tessary://fork/ef56gh78'], { env: session.env, timeoutMs: 30_000 });
    expect(second.exit.code).toBe(0);
    await session.waitForHtmlData('forkLink', 'ef56gh78');
  });

  it('reports an uncaught error once, with the home folder taken out', async () => {
    await session.run(() => {
      for (const attempt of [1, 2]) {
        setTimeout(() => {
          throw new TypeError(`Could not read /home/tessary-user/projects/cube/scene.glb (attempt ${attempt})`);
        }, 0);
      }
      void Promise.reject(new Error('The preview of /home/tessary-user/projects/cube did not answer'));
      setTimeout(() => {
        throw new Error('last error of this test');
      }, 50);
    });
    // Each report travels in its own request, so they may reach the collector in any order.
    const appReports = () => collector.reports.filter((report) => report.surface === 'app');
    await waitFor(() => appReports().length >= 3, { what: 'the three errors to reach the collector' });

    const byMessage = (a: { message?: string }, b: { message?: string }) =>
      (a.message ?? '').localeCompare(b.message ?? '');
    const fromApp = appReports();
    expect(fromApp.map(({ where, name, message }) => ({ where, name, message })).sort(byMessage)).toEqual([
      { where: 'window', name: 'TypeError', message: 'Could not read ~/projects/cube/scene.glb (attempt 1)' },
      { where: 'window', name: 'Error', message: 'last error of this test' },
      { where: 'promise', name: 'Error', message: 'The preview of ~/projects/cube did not answer' },
    ]);
    expect(fromApp[0]).toMatchObject({ appVersion: '0.15.4', os: 'linux' });
    expect(JSON.stringify(collector.batches)).not.toContain('/home/');
  });

  it('shows no update notice and reports nothing when the updater is switched off', async () => {
    const notice = await session.run(() => document.querySelector('aside[aria-label="Update"]') !== null);
    expect(notice).toBe(false);
    expect(collector.reports.filter((report) => /updat/i.test(report.message ?? ''))).toEqual([]);
  });
});
