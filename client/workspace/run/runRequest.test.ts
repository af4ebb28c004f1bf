import { describe, expect, it, vi } from 'vitest';
import type { ProjectRecord } from '../../core/agent/api/projectTypes';
import { AiAccounts, type AiAccount } from '../../core/settings/aiAccounts';
import { memorySecrets, signedInAs } from '../../core/settings/fakeSecrets';
import { signedOut, type SessionTokens } from '../../core/settings/session';
import { SpendingSettings, SPENDING_DEFAULTS } from '../../core/settings/spendingSettings';
import { SystemOneProviders } from '../../core/settings/systemOneProviders';
import type { EngineChoice } from '../../core/settings/projectEngineStore';
import { prepareRun, type RunRequestSources } from './runRequest';

const standin: AiAccount = { id: 'acc1', provider: 'custom', label: 'Custom', modelId: 'scripted', createdAt: '2026-01-01T00:00:00Z', baseUrl: 'http://127.0.0.1:4000/v1' };
const project: ProjectRecord = { id: 'p', name: 'P', template: 'react-xr', install: 'done' };

interface Case {
  readonly project?: Partial<ProjectRecord> | 'fails';
  readonly secrets?: Record<string, string>;
  readonly session?: SessionTokens;
  readonly choice?: EngineChoice | null;
  readonly fast?: boolean;
  readonly assignment?: object | null;
  readonly services?: string[];
  readonly plugins?: Record<string, Record<string, string>>;
  readonly hosted?: { available: boolean; models: readonly string[] };
}

function sources(c: Case): RunRequestSources {
  const secrets = memorySecrets({ 'accounts.index': JSON.stringify([standin]), 'accounts.active': 'acc1', ...c.secrets });
  const session = c.session ?? signedOut;
  return {
    project: vi.fn(async () => (c.project === 'fails' ? Promise.reject(new Error('gone')) : { ...project, ...c.project })),
    accounts: new AiAccounts(secrets, session, async () => c.hosted ?? null),
    projectChoice: () => c.choice ?? null,
    session,
    budget: () => ({ maxCostUsd: 2 }),
    thinking: () => 'high',
    fast: async (s) => (c.fast ? ((await s.accessToken()) === null ? undefined : { accessToken: 'fast' }) : undefined),
    systemOne: new SystemOneProviders(secrets, session),
    spending: new SpendingSettings(secrets),
    plugins: async () => c.plugins,
    secrets,
    assignment: async () => (c.assignment === undefined ? null : (c.assignment as never)),
    services: async () => c.services,
  };
}

const base = {
  prompt: 'make a cube',
  projectId: 'p',
  engine: 'pi',
  provider: { provider: 'custom', modelId: 'scripted', baseUrl: 'http://127.0.0.1:4000/v1' },
  budget: { maxCostUsd: 2 },
  thinking: 'high',
  systemOne: { mode: 'assist', providers: [] },
};

const spendingOn = { 'spending.settings': JSON.stringify({ ...SPENDING_DEFAULTS, enabled: true }), 'spending.wallet.key': 'wk' };
const spent = { dial: 'ask', perPurchaseUsd: 0.25, perRunUsd: 1, perDayUsd: 5, judge: 'any', walletKey: 'wk' };

describe('the run request', () => {
  it.each<[string, Case, object]>([
    ['a local project with nothing else set up', {}, base],
    ['a project that cannot be fetched counts as local without a template', { project: 'fails', services: ['slack'] }, { ...base, services: ['slack'] }],
    [
      'signed in: worlds, the hosted judge, fast mode',
      { session: signedInAs('tok'), fast: true },
      { ...base, worlds: { accessToken: 'tok' }, fast: { accessToken: 'fast' }, systemOne: { mode: 'assist', providers: [{ kind: 'tessary', accessToken: 'tok' }] } },
    ],
    ['fast mode signed out sends nothing', { fast: true }, base],
    [
      'an experiment assignment',
      { assignment: { experiment: 'e1', arm: 'b', variant: 'v2', prompts: { system: 'x' } } },
      { ...base, experiment: { key: 'e1', arm: 'b' }, variant: 'v2', prompts: { system: 'x' } },
    ],
    ['plugin secrets', { plugins: { search: { KEY: 'k' } } }, { ...base, plugins: { search: { KEY: 'k' } } }],
    ['spending and apps of a local project', { secrets: spendingOn, services: ['slack', 'linear'] }, { ...base, spending: spent, services: ['slack', 'linear'] }],
    [
      'a cloud project has neither spending nor apps',
      { project: { cloud: { provider: 'fly' } }, secrets: { ...spendingOn, 'account.acc1.key': 'k' }, services: ['slack'] },
      { ...base, provider: { ...base.provider, apiKey: 'k' } },
    ],
    ['no chosen app qualifies', { services: [] }, base],
    ['a linked project with a stored GitHub token', { project: { github: { owner: 'o', repo: 'r', url: 'u', private: false } }, secrets: { 'github.token': 'gh' } }, { ...base, github: { token: 'gh' } }],
    ['a linked project without a token', { project: { github: { owner: 'o', repo: 'r', url: 'u', private: false } } }, base],
    ['a GitHub token of an unlinked project stays home', { secrets: { 'github.token': 'gh' } }, base],
    ['Claude Code with its model', { choice: { engine: 'claude-code' }, secrets: { 'engine.claude-code.model': 'opus' } }, { ...base, engine: 'claude-code', provider: { provider: 'claude-code', modelId: 'opus' } }],
    ['Codex without a model', { choice: { engine: 'codex' } }, { ...base, engine: 'codex', provider: undefined }],
    [
      'no account, signed in and the hosted agent available: the hosted agent with the token, nothing added',
      { session: signedInAs('tok'), secrets: { 'accounts.index': '[]', 'accounts.active': '' }, hosted: { available: true, models: ['openai/gpt-6.1-sol'] } },
      { ...base, provider: { provider: 'tessary', modelId: 'openai/gpt-6.1-sol', apiKey: 'fresh-tok' }, worlds: { accessToken: 'tok' }, systemOne: { mode: 'assist', providers: [{ kind: 'tessary', accessToken: 'tok' }] } },
    ],
    ['no account and signed out runs without a provider', { secrets: { 'accounts.index': '[]', 'accounts.active': '' }, hosted: { available: true, models: ['m'] } }, { ...base, provider: undefined }],
    ['an account that lacks its key runs without a provider', { secrets: { 'accounts.index': JSON.stringify([{ ...standin, provider: 'openai' }]) } }, { ...base, provider: undefined }],
  ])('%s', async (_name, c, expected) => {
    const prepared = await prepareRun(sources(c), 'p', '  make a cube \n', null);
    expect(prepared.request).toEqual(JSON.parse(JSON.stringify(expected)));
  });

  it('carries the selection and tells analytics what it needs', async () => {
    const selection = { path: 'src/App.jsx', fromLine: 3, toLine: 5, text: 'mesh' };
    const prepared = await prepareRun(sources({ services: ['slack'] }), 'p', 'go', selection);
    expect(prepared.request.selection).toEqual(selection);
    expect(prepared).toMatchObject({ engine: 'pi', template: 'react-xr', inCloud: false, services: 1 });
  });
});
