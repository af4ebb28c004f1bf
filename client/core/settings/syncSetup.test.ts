import { describe, expect, it, vi } from 'vitest';
import type { SetupRecord } from '../agent/api/settingsTypes';
import { AiAccounts, type AiAccount } from './aiAccounts';
import { memorySecrets } from './fakeSecrets';
import { signedOut } from './session';
import { syncSetup, type SetupApi } from './syncSetup';

const account = (id: string, provider: string, modelId = `${provider}-model`, baseUrl?: string): AiAccount => ({
  id,
  provider,
  label: provider,
  modelId,
  createdAt: '2026-01-01T00:00:00.000Z',
  ...(baseUrl === undefined ? {} : { baseUrl }),
});

function fixture(accounts: AiAccount[], secrets: Record<string, string>, agent: () => Promise<SetupRecord | null>) {
  const kept = memorySecrets({ 'accounts.index': JSON.stringify(accounts), ...secrets });
  const put = vi.fn(async (_record: Record<string, unknown>) => ({}));
  const setup: SetupApi = { get: agent, put };
  return { accounts: new AiAccounts(kept, signedOut), kept, setup, put };
}

const twoAccounts = [account('a', 'anthropic'), account('c', 'custom', 'llama3.1', 'http://127.0.0.1:9/v1')];
const ours = { engine: 'pi', models: {}, account: { provider: 'custom', modelId: 'llama3.1', baseUrl: 'http://127.0.0.1:9/v1' } };

describe('syncSetup writing the wanted record', () => {
  it.each<[string, SetupRecord | null, boolean]>([
    ['no record yet', null, true],
    ['the same record written by the app', { by: 'app', ...ours }, false],
    ['the same record with an engine listed as null', { by: 'app', ...ours, models: { codex: null } }, false],
    ['the same record written by tess', { by: 'tess', ...ours }, true],
    ['another engine', { by: 'app', ...ours, engine: 'codex' }, true],
    ['another model of the account', { by: 'app', ...ours, account: { ...ours.account, modelId: 'qwen' } }, true],
    ['another base address', { by: 'app', ...ours, account: { ...ours.account, baseUrl: 'http://127.0.0.1:10/v1' } }, true],
    ['no account where one is active', { by: 'app', engine: 'pi', models: {} }, true],
    ['an engine model the app does not have', { by: 'app', ...ours, models: { codex: 'gpt-5-codex' } }, true],
  ])('%s', async (_name, record, writes) => {
    const { accounts, setup, put } = fixture(twoAccounts, { 'accounts.active': 'c' }, async () => record);
    const view = await syncSetup(accounts, setup);
    expect(view.active).toBe('c');
    if (writes) expect(put).toHaveBeenCalledWith(ours);
    else expect(put).not.toHaveBeenCalled();
  });

  it('sends only the engine models that are set, and no account while none is active', async () => {
    const { accounts, setup, put } = fixture([], { 'engine.active': 'claude-code', 'engine.claude-code.model': 'opus' }, async () => null);
    await syncSetup(accounts, setup);
    expect(put).toHaveBeenCalledWith({ engine: 'claude-code', models: { 'claude-code': 'opus' } });
  });

  it('yields the stored view when the agent cannot be reached', async () => {
    const { accounts, setup, put } = fixture(twoAccounts, { 'accounts.active': 'a' }, () => Promise.reject(new Error('offline')));
    put.mockRejectedValue(new Error('offline'));
    expect(await syncSetup(accounts, setup)).toMatchObject({ active: 'a', engine: 'pi', list: twoAccounts });
  });
});

describe('syncSetup adopting what tess wrote', () => {
  it.each<[string, AiAccount[], SetupRecord, { active: string | null; engine: string; model?: string; codexModel?: string | null; added?: string }]>([
    ['switches to the first account of the provider and its model', [account('a', 'anthropic'), account('o', 'openai'), account('o2', 'openai')], { by: 'tess', engine: 'pi', models: {}, account: { provider: 'openai', modelId: 'gpt-x' } }, { active: 'o', engine: 'pi', model: 'gpt-x' }],
    ['adds a ChatGPT account when there is none', [account('a', 'anthropic')], { by: 'tess', engine: 'pi', account: { provider: 'openai-codex', modelId: 'gpt-5.5' } }, { active: 'added', engine: 'pi', model: 'gpt-5.5', added: 'openai-codex' }],
    ['changes the engine even without an account of the provider', [account('a', 'anthropic')], { by: 'tess', engine: 'pi', models: { codex: 'gpt-5-codex' }, account: { provider: 'xai', modelId: 'grok-4' } }, { active: 'a', engine: 'pi', codexModel: 'gpt-5-codex' }],
    ['takes another engine and its model', [account('a', 'anthropic')], { by: 'tess', engine: 'codex', models: { codex: 'gpt-5-codex' }, account: { provider: 'openai', modelId: 'x' } }, { active: 'a', engine: 'codex', codexModel: 'gpt-5-codex' }],
  ])('%s', async (_name, stored, record, expected) => {
    const { accounts, setup, put, kept } = fixture(stored, { 'accounts.active': 'a' }, async () => record);
    const view = await syncSetup(accounts, setup);

    expect(view.engine).toBe(expected.engine);
    if (expected.added !== undefined) {
      const added = view.list.find((candidate) => candidate.provider === expected.added);
      expect(added).toBeDefined();
      expect(view.active).toBe(added?.id);
      expect(kept.values.has(`account.${added?.id}.key`)).toBe(false);
    } else {
      expect(view.active).toBe(expected.active);
    }
    const active = view.list.find((candidate) => candidate.id === view.active);
    if (expected.model !== undefined) expect(active?.modelId).toBe(expected.model);
    if (expected.codexModel !== undefined) expect(view.engineModels.codex).toBe(expected.codexModel);
    // The agent gets back what was adopted, in the app's own words.
    expect(put).toHaveBeenCalledTimes(1);
    expect(put.mock.calls[0]?.[0]).toMatchObject({ engine: expected.engine });
    expect(await accounts.snapshot()).toEqual(view);
  });
});
