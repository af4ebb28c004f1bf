import { describe, expect, it } from 'vitest';
import type { ArmRecord } from '../../core/agent/api/projectTypes';
import { AiAccounts } from '../../core/settings/aiAccounts';
import { memorySecrets, signedInAs } from '../../core/settings/fakeSecrets';
import { signedOut, type SessionTokens } from '../../core/settings/session';
import { SystemOneProviders } from '../../core/settings/systemOneProviders';
import {
  adoptStatus,
  armChoices,
  armLine,
  armTone,
  canAdopt,
  changeMark,
  fanoutBody,
  launchStatus,
  refreshInterval,
  type FanoutSources,
} from './arms';

const engines = [
  { id: 'pi', status: 'ok' },
  { id: 'claude-code', status: 'warn' },
  { id: 'codex', status: 'fail' },
];

const account = { id: 'a1', provider: 'custom', label: 'Local', modelId: 'llama', createdAt: 'x', baseUrl: 'http://127.0.0.1:9/v1' };

function sources(secrets: Record<string, string> = {}, session: SessionTokens = signedOut): FanoutSources {
  const kept = memorySecrets({ 'accounts.index': JSON.stringify([account]), 'accounts.active': 'a1', ...secrets });
  return {
    accounts: new AiAccounts(kept, session, async () => null),
    budget: () => ({ maxCostUsd: 2 }),
    session,
    fast: async (s) => ((await s.accessToken()) === null ? undefined : { accessToken: 'fast' }),
    systemOne: new SystemOneProviders(kept, session),
  };
}

const arm = (extra: Partial<ArmRecord>): ArmRecord => ({ id: 'x', label: 'l', costUsd: 0, checks: null, changes: [], ...extra });
const local = { provider: 'custom', modelId: 'llama', baseUrl: 'http://127.0.0.1:9/v1' };

describe('the arms offered and sent', () => {
  it('offers the current engine, then every engine that did not fail', () => {
    expect(armChoices(engines)).toEqual([
      { key: 'control|', label: 'current engine', engine: null },
      { key: '|pi', label: 'engine: pi', engine: 'pi' },
      { key: '|claude-code', label: 'engine: claude-code', engine: 'claude-code' },
    ]);
    expect(armChoices(undefined).map((choice) => choice.key)).toEqual(['control|']);
  });

  it.each<[string, Record<string, boolean>, Record<string, string>, object[]]>([
    ['the current engine and pi run twice on pi', { 'control|': true, '|pi': true }, {}, [
      { label: 'current engine', engine: 'pi', provider: local },
      { label: 'engine: pi', engine: 'pi', provider: local },
    ]],
    ['the current engine follows the default engine', { 'control|': true }, { 'engine.active': 'claude-code', 'engine.claude-code.model': 'opus' }, [
      { label: 'current engine', engine: 'claude-code', provider: { provider: 'claude-code', modelId: 'opus' } },
    ]],
    ['an engine without a model goes without a provider', { '|claude-code': true, 'control|': false }, {}, [
      { label: 'engine: claude-code', engine: 'claude-code' },
    ]],
  ])('%s', async (_name, ticked, secrets, arms) => {
    const body = await fanoutBody(sources(secrets), { prompt: 'make it red', selection: null }, armChoices(engines), ticked);
    expect(body).toEqual({ prompt: 'make it red', arms, budget: { maxCostUsd: 2 }, systemOne: { mode: 'assist', providers: [] } });
  });

  it('carries the selection, the hosted judge and fast mode, and nothing a single run adds beyond them', async () => {
    const selection = { path: 'src/App.jsx', fromLine: 1, toLine: 2, text: 'x' };
    const body = await fanoutBody(sources({}, signedInAs('t')), { prompt: 'p', selection }, armChoices([]), { 'control|': true });
    expect(body).toMatchObject({ selection, fast: { accessToken: 'fast' }, systemOne: { providers: [{ kind: 'tessary', accessToken: 't' }] } });
    expect(Object.keys(body).sort()).toEqual(['arms', 'budget', 'fast', 'prompt', 'selection', 'systemOne']);
  });
});

describe('the texts of the Compare view', () => {
  it.each([
    [{ arms: [{ label: 'a', runId: 'r1' }, { label: 'b', runId: 'r2' }] }, 'launched 2 arm(s)'],
    [{ arms: [{ label: 'current engine', runId: 'r1' }, { label: 'engine: codex', error: 'Codex is not installed' }] }, 'launched 1 arm(s) — engine: codex: Codex is not installed'],
    [{ arms: [{ label: 'a', error: 'x' }, { label: 'b', error: 'y' }] }, 'launched 0 arm(s) — a: x; b: y'],
  ])('launch status %#', (reply, text) => {
    expect(launchStatus(reply)).toBe(text);
  });

  it('counts adopted changes', () => {
    expect(adoptStatus(3)).toBe('adopted 3 file change(s)');
  });

  it.each<[Partial<ArmRecord>, string, string]>([
    [{}, 'no run · $0.000 · checks — · 0 files changed', 'neutral'],
    [{ state: 'running', costUsd: 0.01234, changes: [{ kind: 'added', path: 'a' }] }, 'running · $0.012 · checks — · 1 file changed', 'neutral'],
    [{ state: 'completed', costUsd: 1.5, checks: true, changes: [{ kind: 'added', path: 'a' }, { kind: 'x', path: 'b' }] }, 'completed · $1.500 · checks ✓ · 2 files changed', 'good'],
    [{ state: 'completed', checks: false }, 'completed · $0.000 · checks ✗ · 0 files changed', 'bad'],
    [{ state: 'failed' }, 'failed · $0.000 · checks — · 0 files changed', 'bad'],
  ])('an arm line %#', (fields, line, tone) => {
    expect(armLine(arm(fields))).toBe(line);
    expect(armTone(arm(fields))).toBe(tone);
  });

  it.each([
    ['added', '+'],
    ['removed', '−'],
    ['modified', '~'],
  ])('marks a change %s with %s', (kind, mark) => {
    expect(changeMark(kind)).toBe(mark);
  });

  it.each<[string, Partial<ArmRecord>, boolean]>([
    ['a running arm', { state: 'running', changes: [{ kind: 'added', path: 'a' }] }, false],
    ['a finished arm without changes', { state: 'completed' }, false],
    ['an arm without a run', { changes: [{ kind: 'added', path: 'a' }] }, false],
    ['a finished arm with changes', { state: 'completed', changes: [{ kind: 'added', path: 'a' }] }, true],
    ['a cancelled arm with changes', { state: 'cancelled', changes: [{ kind: 'removed', path: 'a' }] }, true],
  ])('adopting %s: %s', (_name, fields, allowed) => {
    expect(canAdopt(arm(fields))).toBe(allowed);
  });

  it.each<[string, ArmRecord[] | undefined, number]>([
    ['no list yet', undefined, 8000],
    ['one arm running', [arm({ state: 'completed' }), arm({ state: 'running' })], 2000],
    ['one arm queued', [arm({ state: 'queued' })], 2000],
    ['all finished or without a run', [arm({ state: 'completed' }), arm({ state: 'failed' }), arm({})], 8000],
  ])('refreshes with %s every %i ms', (_name, arms, ms) => {
    expect(refreshInterval(arms)).toBe(ms);
  });
});
