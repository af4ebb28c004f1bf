import { describe, expect, it, vi } from 'vitest';
import type { PluginRecord } from '../agent/api/settingsTypes';
import { memorySecrets, signedInAs } from './fakeSecrets';
import { pluginsForRun } from './pluginsForRun';
import { signedOut } from './session';
import { SPENDING_DEFAULTS, SpendingSettings } from './spendingSettings';
import { SystemOneProviders } from './systemOneProviders';

describe('systemOneProviders', () => {
  it('resolves the usable providers in order, with the hosted judge last while signed in', async () => {
    const secrets = memorySecrets({ 'systemone.mode': 'shadow' });
    const signedIn = new SystemOneProviders(secrets, signedInAs('tok'));
    const vur = await signedIn.add('vur', ' vk ', '');
    await signedIn.add('anthropic', '', 'haiku'); // no key: left out
    await signedIn.add('openai-compatible', '', ' small ', ' http://127.0.0.1:11434/v1 ');
    await signedIn.add('openai-compatible', 'k', 'big', ''); // no address: left out
    expect(await signedIn.resolve()).toEqual({
      mode: 'shadow',
      providers: [
        { kind: 'vur', apiKey: 'vk', model: 'vur-latest' },
        { kind: 'openai-compatible', baseUrl: 'http://127.0.0.1:11434/v1', model: 'small', label: 'small @ 127.0.0.1:11434' },
        { kind: 'tessary', accessToken: 'tok' },
      ],
    });
    await signedIn.remove(vur.id);
    expect(secrets.values.has(`systemone.${vur.id}.key`)).toBe(false);
  });

  it('signed out without providers resolves to assist and no providers', async () => {
    expect(await new SystemOneProviders(memorySecrets(), signedOut).resolve()).toEqual({ mode: 'assist', providers: [] });
    expect(await new SystemOneProviders(memorySecrets({ 'systemone.mode': 'eager' }), signedOut).getMode()).toBe('assist');
  });

  it('moves a provider one place and does nothing at either end', async () => {
    const store = new SystemOneProviders(memorySecrets(), signedOut);
    const a = await store.add('vur', 'k', 'a');
    const b = await store.add('vur', 'k', 'b');
    const c = await store.add('vur', 'k', 'c');
    await store.move(a.id, -1);
    await store.move(c.id, 1);
    expect((await store.list()).map((p) => p.model)).toEqual(['a', 'b', 'c']);
    await store.move(b.id, -1);
    expect((await store.list()).map((p) => p.model)).toEqual(['b', 'a', 'c']);
    await store.move(b.id, 1);
    expect((await store.list()).map((p) => p.model)).toEqual(['a', 'b', 'c']);
  });
});

describe('spendingSettings.forRun', () => {
  const rules = { dial: 'balanced', perPurchaseUsd: 0.5, perRunUsd: 2, perDayUsd: 9, judge: 'own' } as const;

  it.each([
    ['spending off', { ...SPENDING_DEFAULTS, ...rules, enabled: false }, 'wk', undefined],
    ['no wallet', { ...SPENDING_DEFAULTS, ...rules, enabled: true }, null, undefined],
    ['on with a wallet', { ...SPENDING_DEFAULTS, ...rules, enabled: true }, 'wk', { ...rules, walletKey: 'wk' }],
    ['autonomous', { ...SPENDING_DEFAULTS, ...rules, enabled: true, autonomous: true }, 'wk', { ...rules, walletKey: 'wk', autonomous: true }],
    ['autonomous but asking', { ...SPENDING_DEFAULTS, ...rules, dial: 'ask', enabled: true, autonomous: true }, 'wk', { ...rules, dial: 'ask', walletKey: 'wk' }],
  ])('%s', async (_name, settings, wallet, expected) => {
    const secrets = memorySecrets({ 'spending.settings': JSON.stringify(settings) });
    if (wallet !== null) secrets.values.set('spending.wallet.key', wallet);
    expect(await new SpendingSettings(secrets).forRun()).toEqual(expected);
  });

  it('merges stored settings over the defaults and reads garbage as the defaults', async () => {
    expect(await new SpendingSettings(memorySecrets({ 'spending.settings': '{"enabled":true}' })).get()).toEqual({ ...SPENDING_DEFAULTS, enabled: true });
    expect(await new SpendingSettings(memorySecrets({ 'spending.settings': 'nope' })).get()).toEqual(SPENDING_DEFAULTS);
  });
});

describe('pluginsForRun', () => {
  const plugin = (name: string, enabled: boolean, secrets?: string[]): PluginRecord => ({ manifest: { name }, enabled, ...(secrets ? { secrets } : {}) });

  it('collects the stored secrets of enabled plugins that declare some, leaving out missing values', async () => {
    const secrets = memorySecrets({ 'plugin.search.API_KEY': 'sk', 'plugin.off.TOKEN': 'x', 'plugin.db.USER': 'ann' });
    const list = vi.fn(async () => [plugin('search', true, ['API_KEY']), plugin('off', false, ['TOKEN']), plugin('plain', true), plugin('db', true, ['USER', 'PASSWORD'])]);
    expect(await pluginsForRun(list, secrets)).toEqual({ search: { API_KEY: 'sk' }, db: { USER: 'ann' } });
  });

  it.each([
    ['no plugin declares secrets', async () => [plugin('plain', true, [])]],
    ['the list fails', async () => Promise.reject(new Error('agent down'))],
  ])('is absent when %s', async (_name, list) => {
    expect(await pluginsForRun(list, memorySecrets())).toBeUndefined();
  });
});
