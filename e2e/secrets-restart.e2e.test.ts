// The user connects GitHub and signs in; Tessary keeps both secrets in the desktop's keychain. The user closes
// Tessary and opens it again the next day: the secrets are still there. A project preview running in a frame
// of the window cannot read them.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { addFrame, type FrameMessage, FrameServer, frameEvents, installFrameCollector } from './harness/frame-server.ts';
import { type HostUnderTest, startHost } from './harness/host.ts';
import { secretToolLookup } from './harness/keyring.ts';
import { isAlive } from './harness/processes.ts';
import { waitFor } from './harness/wait.ts';

const VAULT_ITEM = { service: 'dev.tessary.desktop', account: 'vault' };
const SECRETS = {
  'github.token': 'gho_e2e4711secret',
  'supabase.session': '{"access":"eyJ\\"quoted\\"","user":"Zoë"}',
};

function readSecrets(names: string[]): Promise<unknown[]> {
  return Promise.all(names.map((name) => window.__TESSARY__.invoke('secret_get', { name })));
}

async function storeSecrets(secrets: Record<string, string>): Promise<void> {
  for (const [name, value] of Object.entries(secrets)) await window.__TESSARY__.invoke('secret_set', { name, value });
}

describe('secrets kept in the keychain', () => {
  let desktop: Desktop;
  let frames: FrameServer;
  let host: HostUnderTest | undefined;

  beforeAll(async () => {
    desktop = await Desktop.start({ keyringPassword: 'e2e-login-password' });
    frames = await FrameServer.start();
  });

  afterAll(async () => {
    await host?.stop();
    await desktop?.stop();
    await frames?.stop();
  });

  it('are still there after Tessary is closed and started again', async () => {
    host = await startHost({ desktop });
    await host.session.waitForHtmlData('agent', 'ready');
    expect(await host.session.run(readSecrets, Object.keys(SECRETS))).toEqual([null, null]);
    expect(await secretToolLookup(desktop.env, VAULT_ITEM), 'reading creates no keychain item').toBeNull();

    await host.session.run(storeSecrets, SECRETS);
    const firstPid = host.hostPid;
    await host.session.closeWindow();
    await waitFor(() => !isAlive(firstPid), { what: 'the first Tessary to exit', timeoutMs: 20_000 });
    await host.stop();

    host = await startHost({ desktop });
    expect(host.hostPid).not.toBe(firstPid);
    await host.session.waitForHtmlData('agent', 'ready');
    expect(await host.session.run(readSecrets, Object.keys(SECRETS))).toEqual(Object.values(SECRETS));
  });

  it('the keychain holds them as one JSON object under dev.tessary.desktop / vault, and the log never shows them', async () => {
    // names in ascending order, compact: exactly what JSON.stringify makes of the object as written above
    expect(await secretToolLookup(desktop.env, VAULT_ITEM)).toBe(JSON.stringify(SECRETS));
    for (const value of Object.values(SECRETS)) expect(desktop.appLog()).not.toContain(value);
  });

  it('a frame on 127.0.0.1 cannot read them by any way it has', async () => {
    const session = host!.session;
    await session.run(installFrameCollector);
    const probe = frames.url('127.0.0.1', 'probe-secret', { command: 'secret_get', args: JSON.stringify({ name: 'github.token' }) });
    await session.run(addFrame, probe, 'probe-secret');
    const fromProbe = async (): Promise<FrameMessage[]> =>
      (await session.run(frameEvents)).messages.filter((message) => message.label === 'probe-secret');
    const report = await waitFor(async () => (await fromProbe()).find((m) => m.type === 'report')?.report, {
      what: 'the probe frame to report',
    });
    expect(report).toMatchObject({
      webkit: 'undefined',
      reachableHandlers: [],
      bridgeInFrame: 'undefined',
      parentBridge: 'SecurityError',
      topInvoke: 'SecurityError',
      topWindowEvent: 'SecurityError',
      topDocument: 'SecurityError',
      relayReplies: [],
    });
    expect(JSON.stringify(await fromProbe())).not.toContain(SECRETS['github.token']);
    // the page itself still reads it
    expect(await session.run(readSecrets, ['github.token'])).toEqual([SECRETS['github.token']]);
  });
});
