import { describe, expect, it } from 'vitest';
import type { EngineRecord } from '../../core/agent/api/generalTypes';
import type { AccountsView, AiAccount } from '../../core/settings/aiAccounts';
import { providerById, type AiProvider } from '../../core/settings/aiProviders';
import {
  accountTitle,
  addableProviders,
  defaultModelLabel,
  externalEngineBadge,
  flowFailure,
  formModel,
  hostedLine,
  keyPlaceholder,
  keyStorageNote,
  modelChoices,
  panelContent,
  piBadge,
  showsCodex,
  submitLabel,
  submitProblem,
} from './aiTexts';

const engine = (codes: string[], extra: Partial<EngineRecord> = {}): EngineRecord => ({
  id: 'claude-code',
  label: 'Claude Code (CLI)',
  status: 'ok',
  checks: codes.map((code) => ({ code, level: 'info', message: `${code} message` })),
  ...extra,
});

const account = (provider: string, extra: Partial<AiAccount> = {}): AiAccount => ({
  id: 'a1',
  provider,
  label: providerById(provider)?.label ?? provider,
  modelId: 'm-1',
  createdAt: '2026-01-01T00:00:00Z',
  ...extra,
});

const row = (id: string): AiProvider => {
  const found = providerById(id);
  if (found === undefined) throw new Error(id);
  return found;
};

describe('engine badges', () => {
  it.each<[string, EngineRecord | undefined, string, string]>([
    ['no record yet', undefined, 'todo', 'checking…'],
    ['not installed', engine(['claude_missing', 'claude_auth_required']), 'todo', 'not installed'],
    ['not signed in', engine(['claude_auth_required', 'claude_version']), 'todo', 'not signed in'],
    ['ready with its own words', engine(['claude_ready', 'claude_version']), 'good', 'claude_ready message'],
    ['ready without a message', engine(['claude_version']), 'good', 'signed in'],
    ['ready with a warning', engine(['claude_ready'], { status: 'warn' }), 'warn', 'claude_ready message'],
    ['checks of the other engine do not count', engine(['codex_missing']), 'good', 'signed in'],
  ])('%s', (_name, record, tone, text) => {
    expect(externalEngineBadge(record, 'claude')).toEqual({ tone, text });
  });

  const view = (list: AiAccount[], active: string | null): AccountsView => ({
    list,
    active,
    engine: 'pi',
    engineModels: { 'claude-code': null, codex: null },
  });
  it.each<[string, AccountsView | undefined, string, string]>([
    ['not read yet', undefined, 'todo', 'sign in or add a key'],
    ['no account', view([], null), 'todo', 'sign in or add a key'],
    ['an active id that names nothing', view([account('openai')], 'gone'), 'todo', 'sign in or add a key'],
    ['ChatGPT', view([account('openai-codex')], 'a1'), 'good', 'signed in with ChatGPT · m-1'],
    ['an API key', view([account('anthropic', { label: 'Work key' })], 'a1'), 'good', 'ready · Work key · m-1'],
  ])('the Tessary agent: %s', (_name, accounts, tone, text) => {
    expect(piBadge(accounts)).toEqual({ tone, text });
  });

  it.each<[string, EngineRecord[] | undefined, boolean]>([
    ['not read yet', undefined, false],
    ['no codex engine', [engine([])], false],
    ['codex missing', [{ ...engine(['codex_missing']), id: 'codex' }], false],
    ['codex present', [{ ...engine(['codex_auth_required']), id: 'codex' }], true],
  ])('the Codex card with %s', (_name, engines, shown) => {
    expect(showsCodex(engines)).toBe(shown);
  });
});

describe('engine panels', () => {
  it.each<[string, EngineRecord | undefined, string]>([
    ['no record', undefined, 'checking'],
    ['an install running', engine(['claude_missing'], { flow: { kind: 'install', status: 'running' } }), 'installing'],
    ['a sign-in running', engine(['claude_auth_required'], { flow: { kind: 'login', status: 'running' } }), 'signing-in'],
    ['a failed install', engine(['claude_missing'], { flow: { kind: 'install', status: 'error', error: 'no npm' } }), 'missing'],
    ['signed out', engine(['claude_auth_required']), 'signed-out'],
    ['ready', engine(['claude_ready']), 'ready'],
  ])('%s shows %s', (_name, record, content) => {
    expect(panelContent(record, 'claude')).toBe(content);
  });

  it.each<[string, EngineRecord['flow'], string | null]>([
    ['no flow', undefined, null],
    ['running', { kind: 'login', status: 'running' }, null],
    ['cancelled', { kind: 'login', status: 'error', error: 'cancelled' }, null],
    ['a failed sign-in', { kind: 'login', status: 'error', error: 'port in use' }, 'Sign-in did not finish: port in use'],
    ['a failed install', { kind: 'install', status: 'error', error: 'no npm' }, 'The install did not finish: no npm'],
  ])('the failure line of %s', (_name, flow, line) => {
    expect(flowFailure(flow)).toBe(line);
  });

  it.each([
    ['Claude Code (CLI)', 'Default (as set in Claude Code)'],
    ['Codex CLI', 'Default (as set in Codex CLI)'],
  ])('the default model of %s', (label, text) => {
    expect(defaultModelLabel(label)).toBe(text);
  });
});

describe('account rows', () => {
  it.each<[string, AiAccount, boolean, string]>([
    ['ended ChatGPT', account('openai-codex'), true, 'ChatGPT sign-in has ended'],
    ['ChatGPT', account('openai-codex'), false, 'Signed in with ChatGPT'],
    ['wallet', account('venice-wallet'), false, "Venice, paid from the agent's hot wallet"],
    ['lightning', account('routstr'), false, 'Routstr, paid with bitcoin'],
    ['hosted', account('tessary'), false, 'Tessary agent, paid in Credits'],
    ['a key', account('groq', { label: 'Groq' }), false, 'Groq — key saved'],
  ])('%s', (_name, candidate, ended, title) => {
    expect(accountTitle(candidate, ended)).toBe(title);
  });

  it('offers the row model first and never twice', () => {
    expect(modelChoices('b', ['a', 'b', 'c', 'a'])).toEqual(['b', 'a', 'c']);
  });

  it.each<[string, Parameters<typeof hostedLine>[0], string | null]>([
    ['not read', undefined, null],
    ['unavailable', { available: false }, 'Not available right now. Runs fall back to nothing: choose another account for the time being.'],
    ['no price for the model', { available: true, prices: { other: { inputCredits: 1, outputCredits: 2 } } }, null],
    [
      'priced',
      { available: true, prices: { 'm-1': { inputCredits: 3, outputCredits: 15 } } },
      'Each request costs Credits by what it used: about 3 Credits per million tokens read and 15 written with this model. Your own AI account, below, costs no Credits.',
    ],
  ])('the hosted line when %s', (_name, hosted, line) => {
    expect(hostedLine(hosted, 'm-1')).toBe(line);
  });
});

describe('the add form', () => {
  it('offers every provider but the sign-ins, Anthropic first', () => {
    const ids = addableProviders.map((provider) => provider.id);
    expect(ids[0]).toBe('anthropic');
    expect(ids).not.toContain('openai-codex');
    expect(ids).not.toContain('tessary');
    expect(ids).toContain('custom');
    expect(ids).toContain('routstr');
  });

  it.each<[string, string, string, string[], string]>([
    ["the user's choice", 'openai', 'gpt-x', ['gpt-5.4-mini', 'gpt-x'], 'gpt-x'],
    ['the default when listed', 'openai', '', ['a', 'gpt-5.4-mini'], 'gpt-5.4-mini'],
    ['the first listed when the default is not', 'openai', '', ['a', 'b'], 'a'],
    ['the default without a list', 'custom', '', [], 'llama3.1'],
  ])('chooses %s', (_name, provider, choice, list, model) => {
    expect(formModel(row(provider), choice, list)).toBe(model);
  });

  it.each<[string, string, string, string | null]>([
    ['anthropic', 'sk-ant-…', 'Add', 'Paste the key first.'],
    ['venice', 'Venice API key', 'Add', 'Paste the key first.'],
    ['mistral', '…', 'Add', 'Paste the key first.'],
    ['custom', 'optional', 'Add', null],
    ['venice-wallet', 'API key (optional)', "Create the agent's hot wallet", null],
    ['routstr', 'API key (optional)', 'Add', null],
  ])('%s: key placeholder, button and a blank key', (provider, placeholder, button, problem) => {
    expect(keyPlaceholder(row(provider))).toBe(placeholder);
    expect(submitLabel(row(provider))).toBe(button);
    expect(submitProblem(row(provider), '   ')).toBe(problem);
    expect(submitProblem(row(provider), ' sk ')).toBeNull();
  });

  it.each([
    ['anthropic', 'Keys are'],
    ['venice-wallet', "The wallet's key is"],
    ['routstr', 'The key of the balance is'],
  ])('says where the key of %s is kept', (provider, start) => {
    expect(keyStorageNote(row(provider))).toBe(
      `${start} stored in your computer's keychain and sent only to the agent running on this computer.`,
    );
  });
});
