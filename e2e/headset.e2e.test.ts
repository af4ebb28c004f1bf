// A web project's preview opened on a headset. The app runs inside a network namespace of the test's own
// (harness/netns.ts), so that the addresses it shares on are the namespace's, never this machine's: the
// Headset popover shares the preview on "Wi-Fi" and shows its address as a QR code; the test, outside the
// namespace like a headset on the network, fetches the page and opens the hot-reload socket over HTTPS
// through that address, trusting only the local authority the agent service made. The same popover lists a
// headset plugged in over USB (the adb stand-in) and opens the preview on it.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { request } from 'node:https';
import { join } from 'node:path';
import QRCode from 'qrcode';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentWithPackagesEnv } from './harness/host.ts';
import { NetworkNamespace } from './harness/netns.ts';
import { agentCall } from './harness/page-commands.ts';
import { agentBinary, hostBinary, repoRoot, requireBuilt } from './harness/paths.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

const POPOVER = '[role="dialog"][aria-label="Open on a headset"]';
const QR = `${POPOVER} img[alt="QR code for the headset link"]`;
const QUEST = '1WMHH815K10123         device usb:1-1 product:eureka model:Quest_3 device:eureka transport_id:1\n';

const made = NetworkNamespace.create();
const netns = typeof made === 'string' ? undefined : made;
if (typeof made === 'string') console.warn(`headset journey skipped: ${made}`);

/** An HTTPS request from outside the namespace that trusts only `ca`; resolves with the status and body. */
function fetchOver(url: string, ca: Buffer, headers: Record<string, string> = {}): Promise<{ status: number; body: string; upgraded: boolean }> {
  return new Promise((resolve, reject) => {
    const sent = request(url, { ca, headers, timeout: 30_000 }, (reply) => {
      let body = '';
      reply.setEncoding('utf8');
      reply.on('data', (chunk: string) => (body += chunk));
      reply.on('end', () => resolve({ status: reply.statusCode ?? 0, body, upgraded: false }));
    });
    sent.on('upgrade', (reply, socket) => {
      socket.destroy();
      resolve({ status: reply.statusCode ?? 0, body: '', upgraded: true });
    });
    sent.on('timeout', () => sent.destroy(new Error(`${url} did not answer`)));
    sent.on('error', reject);
    sent.end();
  });
}

/**
 * In the page: the QR image's modules, dark as 1, row by row, sampled at each module's centre of the
 * 220-pixel picture with its one-module margin.
 */
async function modulesOf(selector: string, size: number): Promise<string> {
  const image = document.querySelector<HTMLImageElement>(selector)!;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 220;
  const context = canvas.getContext('2d')!;
  context.drawImage(image, 0, 0, 220, 220);
  const pixels = context.getImageData(0, 0, 220, 220).data;
  const scale = 220 / (size + 2);
  let bits = '';
  for (let row = 0; row < size; row++) {
    for (let column = 0; column < size; column++) {
      const x = Math.floor((column + 1.5) * scale);
      const y = Math.floor((row + 1.5) * scale);
      bits += pixels[(y * 220 + x) * 4]! < 128 ? '1' : '0';
    }
  }
  return bits;
}

describe.skipIf(netns === undefined)('a preview opened on a headset', () => {
  let desktop: Desktop;
  let session: AppSession;
  let projectId = '';
  let shared = '';
  const adbDir = () => join(desktop.home.root, 'adb');

  const clickWhenReady = async (selector: string, timeout = 20_000) => {
    const target = session.browser.$(selector);
    await target.waitForClickable({ timeout });
    await target.click();
  };
  // Text selectors do not combine with CSS: find the popover first, then what is in it.
  const inPopover = (selector: string) => session.browser.$(POPOVER).$(selector);
  const clickInPopover = async (selector: string, timeout = 20_000) => {
    const target = inPopover(selector);
    await target.waitForClickable({ timeout });
    await target.click();
  };
  const popoverText = () => session.run((wanted: string) => document.querySelector(wanted)?.textContent ?? '', POPOVER);

  beforeAll(async () => {
    requireBuilt(agentBinary);
    desktop = await Desktop.start();
    mkdirSync(join(desktop.home.root, 'adb'), { recursive: true });
    session = await AppSession.start({
      binary: requireBuilt(hostBinary),
      desktop,
      env: {
        ...agentWithPackagesEnv(desktop),
        TESSARY_ADB: join(repoRoot, 'standins', 'adb', 'adb'),
        ADB_STANDIN_DIR: adbDir(),
      },
      netns,
    });
    await session.waitForHtmlData('launch', 'left', 60_000);
  });

  afterAll(async () => {
    await session?.stop();
    await desktop?.stop();
    netns?.remove();
  });

  it('opens the live preview of a new React XR project', async () => {
    await session.browser.$('li=No projects yet.').waitForDisplayed({ timeout: 30_000 });
    await session.browser.$('input[placeholder="My XR scene"]').setValue('On the headset');
    await session.browser.$('select').selectByVisibleText('React XR');
    await clickWhenReady('button=Create', 30_000);
    const route = await waitFor(async () => /^\/projects\/([^/]+)$/.exec(await session.run(() => location.pathname))?.[1], {
      what: 'the workspace of the new project',
      timeoutMs: 60_000,
    });
    projectId = decodeURIComponent(route);
    // The packages install from the build's npm cache (the namespace has no other network).
    await clickWhenReady('button=Preview', 300_000);
    await session.browser.$('iframe[title="preview"]').waitForExist({ timeout: 60_000 });
  }, 480_000);

  it('shares the preview on the network: the popover shows the namespace address as a QR code', async () => {
    await clickWhenReady('button*=Headset');
    await session.browser.$(POPOVER).waitForDisplayed({ timeout: 10_000 });
    await clickInPopover('button=Share on Wi-Fi');
    await session.browser.$(QR).waitForDisplayed({ timeout: 60_000 });

    const state = (await session.run(agentCall, 'GET', `/projects/${projectId}/headset`)) as { lan?: { urls: string[] } };
    expect(state.lan?.urls).toHaveLength(1);
    shared = state.lan!.urls[0]!;
    expect(shared).toMatch(new RegExp(`^https://${netns!.inside.replaceAll('.', '\\.')}:\\d+/$`));
    // The picture is that address: its modules, read back from the image the popover shows, are the code's.
    const code = QRCode.create(shared, {}).modules;
    expect(await session.run(modulesOf, QR, code.size)).toBe(Array.from(code.data, (dark) => (dark ? '1' : '0')).join(''));
    expect(await popoverText()).toContain('Choose Advanced → Proceed.');
  });

  it('serves the page and its hot-reload socket over HTTPS to a device that trusts the local authority', async () => {
    const authority = join(desktop.home.home, '.tessary', 'headset', 'authority.crt');
    expect(existsSync(authority)).toBe(true);
    const ca = readFileSync(authority);
    const page = await fetchOver(shared, ca);
    expect(page.status).toBe(200);
    expect(page.body).toContain('<div id="root">');
    const socket = await fetchOver(shared, ca, {
      Connection: 'Upgrade',
      Upgrade: 'websocket',
      'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
      'Sec-WebSocket-Protocol': 'vite-hmr',
    });
    expect(socket).toMatchObject({ status: 101, upgraded: true });
  });

  it('opens the preview on a headset plugged in over USB', async () => {
    writeFileSync(join(adbDir(), 'devices'), QUEST);
    const line = inPopover('li*=Quest 3');
    await line.waitForDisplayed({ timeout: 20_000 });
    await line.$('button=Open').click();
    const opened = await waitFor(async () => /Opened (http:\/\/localhost:\d+\/) in the headset browser\./.exec(await popoverText())?.[1], {
      what: 'the headset to open the preview',
      timeoutMs: 60_000,
    });
    const port = /:(\d+)\/$/.exec(opened)![1]!;
    const calls = readFileSync(join(adbDir(), 'calls'), 'utf8');
    expect(calls).toContain(`-s 1WMHH815K10123 reverse tcp:${port} tcp:${port}\n`);
    expect(calls).toContain(`-s 1WMHH815K10123 shell am start -a android.intent.action.VIEW -d ${opened}\n`);
  });

  it('stops sharing on request', async () => {
    await clickInPopover('button=Stop sharing');
    await inPopover('button=Share on Wi-Fi').waitForDisplayed({ timeout: 20_000 });
    const ca = readFileSync(join(desktop.home.home, '.tessary', 'headset', 'authority.crt'));
    await expect(fetchOver(shared, ca)).rejects.toThrow(/ECONNREFUSED/);
    expect(readdirSync(join(desktop.home.home, '.tessary', 'headset')).sort()).toEqual([
      'authority.crt',
      'authority.key',
      'server.addresses',
      'server.crt',
      'server.key',
    ]);
  });
});
