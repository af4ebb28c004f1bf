import { describe, expect, it } from 'vitest';
import type { AiAccount } from '../../core/settings/aiAccounts';
import { accountLabel, chooseEngine, describeChoice, type EngineSituation } from './chooseEngine';

const account = (id: string, provider: string, baseUrl?: string): AiAccount => ({
  id,
  provider,
  label: provider,
  modelId: `${id}-model`,
  createdAt: '2026-01-01T00:00:00Z',
  ...(baseUrl ? { baseUrl } : {}),
});

const chatgpt = account('sub', 'openai-codex');
const ollama = account('local', 'custom', 'http://127.0.0.1:11434/v1');
const gateway = account('gw', 'custom', 'https://gateway.example.com/v1');
const anthropic = account('key', 'anthropic');

const situation = (over: Partial<EngineSituation>): EngineSituation => ({
  projectChoice: null,
  defaultEngine: 'pi',
  activeAccountId: null,
  accounts: [],
  inCloud: false,
  ...over,
});

describe('chooseEngine', () => {
  it.each([
    ['nothing set up', situation({}), { choice: null, origin: 'default' }],
    ['the active account by default', situation({ activeAccountId: 'sub', accounts: [chatgpt] }), { choice: { engine: 'pi', accountId: 'sub' }, origin: 'default' }],
    ['an outside default engine', situation({ defaultEngine: 'codex' }), { choice: { engine: 'codex' }, origin: 'default' }],
    ['the project choice wins', situation({ projectChoice: { engine: 'claude-code' }, activeAccountId: 'sub', accounts: [chatgpt] }), { choice: { engine: 'claude-code' }, origin: 'project' }],
    [
      'a stored pi choice whose account was removed is ignored',
      situation({ projectChoice: { engine: 'pi', accountId: 'gone' }, activeAccountId: 'sub', accounts: [chatgpt] }),
      { choice: { engine: 'pi', accountId: 'sub' }, origin: 'default' },
    ],
    ['an active id missing from the list is no default', situation({ activeAccountId: 'gone', accounts: [chatgpt] }), { choice: null, origin: 'default' }],
    [
      'in the cloud, Claude Code gives way to the first API-key account',
      situation({ inCloud: true, projectChoice: { engine: 'claude-code' }, accounts: [chatgpt, ollama, anthropic, gateway] }),
      { choice: { engine: 'pi', accountId: 'key' }, origin: 'cloud' },
    ],
    [
      'in the cloud without an API-key account the project choice stands',
      situation({ inCloud: true, projectChoice: { engine: 'claude-code' }, accounts: [chatgpt, ollama] }),
      { choice: { engine: 'claude-code' }, origin: 'project' },
    ],
    [
      'in the cloud an API-key choice stays',
      situation({ inCloud: true, projectChoice: { engine: 'pi', accountId: 'gw' }, accounts: [anthropic, gateway] }),
      { choice: { engine: 'pi', accountId: 'gw' }, origin: 'project' },
    ],
    [
      'in the cloud a local endpoint does not count as an API key',
      situation({ inCloud: true, activeAccountId: 'local', accounts: [ollama, gateway] }),
      { choice: { engine: 'pi', accountId: 'gw' }, origin: 'cloud' },
    ],
  ])('%s', (_name, given, expected) => {
    expect(chooseEngine(given)).toEqual(expected);
  });
});

describe('engine descriptions', () => {
  it.each([
    [chatgpt, 'ChatGPT sign-in · sub-model'],
    [anthropic, 'Anthropic (Claude) · key-model'],
    [account('g', 'google'), 'Google Gemini · g-model'],
    [account('o', 'openai'), 'OpenAI · o-model'],
    [account('r', 'openrouter'), 'OpenRouter · r-model'],
  ])('labels %o as %s', (given, label) => {
    expect(accountLabel(given)).toBe(label);
  });

  it('describes each kind of choice', () => {
    expect(describeChoice(null, [], {})).toBe('nothing set up');
    expect(describeChoice({ engine: 'pi', accountId: 'key' }, [anthropic], {})).toBe('Tessary agent · Anthropic (Claude) · key-model');
    expect(describeChoice({ engine: 'claude-code' }, [], { 'claude-code': null })).toBe('Claude Code');
    expect(describeChoice({ engine: 'codex' }, [], { codex: 'gpt-5-codex' })).toBe('Codex CLI · gpt-5-codex');
  });
});
