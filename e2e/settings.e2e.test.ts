// A user opens Settings from a fresh home screen, looks through a few sections, adds two System One judges of
// their own (the key goes to the desktop's keychain, never to the page's storage), lets the second be asked
// first, removes one, and switches Fast mode on. The real host runs the real agent service.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentHomeEnv } from './harness/host.ts';
import { secretToolLookup } from './harness/keyring.ts';
import { agentBinary, hostBinary, requireBuilt } from './harness/paths.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

const VAULT_ITEM = { service: 'dev.tessary.desktop', account: 'vault' };
const VUR_KEY = 'vur-e2e-4711-key';

interface StoredProvider {
  id: string;
  kind: string;
  model: string;
  baseUrl?: string;
}

describe('the settings screen', () => {
  let desktop: Desktop;
  let session: AppSession;

  const vault = async () => JSON.parse((await secretToolLookup(desktop.env, VAULT_ITEM)) ?? '{}') as Record<string, string>;
  const providers = async () => JSON.parse((await vault())['systemone.index'] ?? '[]') as StoredProvider[];
  const nav = () => session.browser.$('nav[aria-label="Settings"]');
  const search = () => session.run(() => location.pathname + location.search);
  const heading = async (text: string) => {
    const found = await session.browser.$(`h2=${text}`);
    await found.waitForDisplayed({ timeout: 30_000 });
  };
  const markedLink = () =>
    session.run(() => document.querySelector('nav[aria-label="Settings"] [aria-current="page"]')?.textContent ?? null);
  const rowTexts = () =>
    session.run(() =>
      [...document.querySelectorAll('ul[aria-label="System One providers"] > li')].map((row) => row.textContent ?? ''),
    );
  const row = (place: number) => session.browser.$(`ul[aria-label="System One providers"] > li:nth-child(${place})`);

  beforeAll(async () => {
    requireBuilt(agentBinary);
    desktop = await Desktop.start({ keyringPassword: 'e2e-login-password' });
    session = await AppSession.start({ binary: requireBuilt(hostBinary), desktop, env: agentHomeEnv(desktop) });
    await session.waitForHtmlData('launch', 'left', 60_000);
    expect(await session.htmlData('agent')).toBe('ready');
  });

  afterAll(async () => {
    await session?.stop();
    await desktop?.stop();
  });

  it('opens from the home screen at its first section and moves between sections', async () => {
    await (await session.browser.$('li=No projects yet.')).waitForDisplayed({ timeout: 30_000 });
    await session.browser.$('a=Settings').click();
    await heading('Tessary account');
    expect(await search()).toBe('/settings');
    expect(await markedLink()).toBe('Tessary account');
    expect(await nav().$('a=Updates').isExisting()).toBe(true);

    await nav().$('a=Projects folder').click();
    await heading('Projects folder');
    // The folder comes from TESSARY_PROJECTS_ROOT, so the section shows it and offers no way to change it.
    await (await session.browser.$('p=set by TESSARY_PROJECTS_ROOT for this session')).waitForDisplayed({ timeout: 30_000 });
    expect(await session.browser.$('button=Choose another folder…').isExisting()).toBe(false);
    expect(await markedLink()).toBe('Projects folder');

    await nav().$('a=System One').click();
    await heading('System One (fast decisions)');
    expect(await search()).toBe('/settings?section=system-one');
    expect(await markedLink()).toBe('System One');
  });

  it('adds two providers, with the key in the keychain only', async () => {
    const add = await session.browser.$('button=Add provider');
    expect(await add.isEnabled()).toBe(false);
    await session.browser.$('input[aria-label="API key"]').setValue(VUR_KEY);
    await add.waitForEnabled({ timeout: 10_000 });
    await add.click();
    await waitFor(async () => (await rowTexts()).length === 1, { what: 'the first provider row', timeoutMs: 30_000 });

    await session.browser.$('select[aria-label="Kind"]').selectByAttribute('value', 'openai-compatible');
    const address = await session.browser.$('input[aria-label="Base address"]');
    await address.clearValue();
    await address.setValue('http://127.0.0.1:11434/v1');
    await session.browser.$('input[aria-label="Model"]').setValue('qwen3:4b');
    await add.waitForEnabled({ timeout: 10_000 });
    await add.click();
    await waitFor(async () => (await rowTexts()).length === 2, { what: 'the second provider row', timeoutMs: 30_000 });

    const stored = await providers();
    expect(stored.map((record) => [record.kind, record.model])).toEqual([
      ['vur', 'vur-latest'],
      ['openai-compatible', 'qwen3:4b'],
    ]);
    expect((await vault())[`systemone.${stored[0]?.id}.key`]).toBe(VUR_KEY);
    const pageStorage = await session.run(() => JSON.stringify({ ...window.localStorage }));
    expect(pageStorage).not.toContain(VUR_KEY);
  });

  it('asks the second one first, then removes the other', async () => {
    await row(2).$('button=Try earlier').click();
    await waitFor(async () => (await rowTexts())[0]?.includes('qwen3:4b @ http://127.0.0.1:11434/v1'), {
      what: 'the local server to move to the top',
      timeoutMs: 30_000,
    });
    expect((await providers()).map((record) => record.model)).toEqual(['qwen3:4b', 'vur-latest']);
    expect(await row(1).$('button=Try earlier').isEnabled()).toBe(false);

    const vurId = (await providers())[1]?.id;
    await row(2).$('button[aria-label="Remove"]').click();
    await waitFor(async () => (await rowTexts()).length === 1, { what: 'the removed row to go', timeoutMs: 30_000 });
    expect((await providers()).map((record) => record.model)).toEqual(['qwen3:4b']);
    expect((await vault())[`systemone.${vurId}.key`]).toBeUndefined();
  });

  it('switches Fast mode on', async () => {
    await nav().$('a=Fast mode').click();
    await heading('Fast mode');
    const box = await session.browser.$('label=Use Fast mode').$('input[type="checkbox"]');
    expect(await box.isSelected()).toBe(false);
    await box.click();
    await waitFor(async () => (await session.run(() => localStorage.getItem('tessary.fastMode'))) === '1', {
      what: 'Fast mode to be stored as on',
    });
    expect(await box.isSelected()).toBe(true);
  });
});
