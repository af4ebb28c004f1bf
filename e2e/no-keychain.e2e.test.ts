// A desktop without a keychain (no Secret Service on the session bus): Tessary still opens and works, reads
// of stored sign-ins find nothing, every attempt to save one says why it failed, and the log says it once.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type HostUnderTest, startHost } from './harness/host.ts';
import { nameHasOwner, SECRET_SERVICE } from './harness/keyring.ts';
import { attempt } from './harness/page-commands.ts';

const FAILURE = /^Tessary could not open its keychain item, so nothing can be saved \((.+)\)\. Restart Tessary and choose Always Allow\.$/;
const WARNING = /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::vault\]\[WARN\] keychain not available, running without stored sign-ins: (.+)$/;

describe('without a keychain on the desktop', () => {
  let host: HostUnderTest;

  beforeAll(async () => {
    host = await startHost();
  });

  afterAll(async () => {
    await host?.stop();
  });

  it('the window still works: the page reaches the agent service', async () => {
    expect(await nameHasOwner(host.desktop.env, SECRET_SERVICE)).toBe(false);
    await host.session.waitForHtmlData('agent', 'ready');
    expect(await host.session.run(() => window.__TESSARY__.invoke('sidecar_info'))).toEqual({
      port: host.agent.port,
      token: host.agent.env.TESSARY_SIDECAR_TOKEN,
    });
  });

  it('reads answer null, and saving or deleting fails with the reason in the keychain message', async () => {
    const run = (command: string, args: Record<string, unknown>) => host.session.run(attempt, command, args);
    expect(await run('secret_get', { name: 'supabase.session' })).toEqual({ value: null });
    const set = await run('secret_set', { name: 'github.token', value: 'gho_abc' });
    const removed = await run('secret_delete', { name: 'github.token' });
    expect(set.refused).toMatch(FAILURE);
    expect(removed.refused).toBe(set.refused);
    expect(await run('secret_get', { name: 'github.token' })).toEqual({ value: null });
    expect(await run('secret_set', { name: 'github.token', value: 'gho_abc' })).toEqual({ refused: set.refused });
  });

  it('the log says once that the keychain is not available, with the same reason', async () => {
    const warnings = host.desktop
      .appLog()
      .split('\n')
      .filter((line) => line.includes('keychain not available'));
    expect(warnings).toHaveLength(1);
    const logged = WARNING.exec(warnings[0]!)?.[1];
    const shown = FAILURE.exec((await host.session.run(attempt, 'secret_set', { name: 'a', value: 'b' })).refused ?? '')?.[1];
    expect(logged).toBeDefined();
    expect(logged).toBe(shown);
  });

  it('the window keeps working after the failures', async () => {
    expect(await host.session.run(() => window.__TESSARY__.invoke('sidecar_info'))).toMatchObject({ port: host.agent.port });
    expect(await host.session.run(() => document.documentElement.dataset.agent)).toBe('ready');
  });
});
