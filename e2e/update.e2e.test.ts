// A newer Tessary is out. The window tells the user; "Update" downloads it with its progress in view, installs
// it over the bundle and restarts into it.
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentHomeEnv } from './harness/host.ts';
import { hostBinary, requireBuilt } from './harness/paths.ts';
import { executableOf } from './harness/processes.ts';
import { ReleaseServer, SigningKey } from './harness/release-server.ts';
import { SandboxBundle } from './harness/sandbox.ts';
import { AppSession, inspectorAddress } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

const noticeText = () => document.querySelector('aside[aria-label="Update"] p')?.textContent ?? null;
const buttonText = () => document.querySelector('aside[aria-label="Update"] button')?.textContent ?? null;

describe('updating Tessary from the update notice', () => {
  let desktop: Desktop;
  let sandbox: SandboxBundle;
  let session: AppSession;
  let reattached: AppSession | undefined;
  let releases: ReleaseServer;
  let hostPid: number;

  beforeAll(async () => {
    desktop = await Desktop.start();
    sandbox = new SandboxBundle(join(desktop.home.root, 'bundle'));
    // The update replaces the bundle's files: the sandbox gets its own copy of the host, not a link to the build.
    rmSync(sandbox.host);
    copyFileSync(requireBuilt(hostBinary), sandbox.host);
    chmodSync(sandbox.host, 0o755);

    const release = join(desktop.home.root, 'release');
    mkdirSync(release);
    copyFileSync(hostBinary, join(release, 'tessary'));
    writeFileSync(join(release, 'RELEASE'), '0.16.0\n');
    const archive = execFileSync('tar', ['-czf', '-', '-C', release, 'tessary', 'RELEASE'], { maxBuffer: 1 << 30 });

    const key = new SigningKey();
    releases = await ReleaseServer.start();
    const download = releases.serve('/releases/tessary-0.16.0.tar.gz', archive, 'application/gzip', Math.floor(archive.length / 3));
    const manifest = {
      version: '0.16.0',
      notes: 'Faster previews',
      pub_date: '2026-12-01T00:00:00Z',
      platforms: { 'linux-x86_64': { url: download, signature: key.signature(archive, 'tessary-0.16.0.tar.gz') } },
    };
    releases.serve('/releases/latest.json', JSON.stringify(manifest), 'application/json');

    session = await AppSession.start({
      binary: sandbox.host,
      desktop,
      env: {
        ...agentHomeEnv(desktop),
        TESSARY_UPDATE_URL: `${releases.origin}/releases/latest.json`,
        TESSARY_UPDATE_PUBLIC_KEY: key.setting(),
      },
    });
    hostPid = await session.appPid(sandbox.host);
  });

  afterAll(async () => {
    await reattached?.stop();
    await session?.stop();
    await desktop?.stop();
    await releases?.stop();
  });

  it('tells the user that the new version is ready', async () => {
    await session.waitForHtmlData('launch', 'left', 60_000);
    const text = await session.waitInPage(noticeText, 'the update notice');
    expect(text).toBe('Tessary 0.16.0 is ready.');
    expect(await session.run(buttonText)).toBe('Update');
  });

  it('shows the download progress while it installs', async () => {
    await session.browser.$('aside[aria-label="Update"] button').click();
    const label = await session.waitInPage(
      () => {
        const text = document.querySelector('aside[aria-label="Update"] button')?.textContent ?? '';
        return /^Updating… [1-9]\d*%$/.test(text) ? text : null;
      },
      'the progress in percent',
    );
    expect(Number(String(label).replace(/\D/g, ''))).toBeLessThan(100);
    expect(await session.run(() => (document.querySelector('aside[aria-label="Update"] button') as HTMLButtonElement).disabled)).toBe(
      true,
    );
  });

  it('installs the release over the bundle and restarts into it', async () => {
    releases.letGo();
    await waitFor(() => existsSync(join(sandbox.dir, 'RELEASE')), { what: 'the release to be installed', timeoutMs: 60_000 });
    expect(readFileSync(join(sandbox.dir, 'RELEASE'), 'utf8')).toBe('0.16.0\n');
    await waitFor(() => /\[app_lib\]\[INFO\] restarting$/m.test(desktop.appLog()), { what: 'the restart', timeoutMs: 30_000 });

    // the program that runs now is the installed file, not the replaced one that it was started from
    await waitFor(() => executableOf(hostPid) === sandbox.host, {
      what: `the restarted program to run the installed ${sandbox.host}`,
      timeoutMs: 30_000,
    });
    reattached = await AppSession.attach(desktop, await inspectorAddress(hostPid));
    await reattached.waitForHtmlData('agent', 'ready', 60_000);
    expect(await reattached.run(() => document.querySelector('h1')?.textContent)).toBe('Projects');
  });
});
