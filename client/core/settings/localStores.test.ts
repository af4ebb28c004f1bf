import { afterEach, describe, expect, it } from 'vitest';
import { fastModeSetting } from './fastModeSetting';
import { decodeChoice, encodeChoice, projectEngineStore } from './projectEngineStore';
import { projectServicesStore } from './projectServicesStore';
import { reasoningLevel } from './reasoningLevel';
import { runBudget } from './runBudget';
import { signedInAs } from './fakeSecrets';
import { signedOut } from './session';

afterEach(() => window.localStorage.clear());

describe('run settings kept in local storage', () => {
  it.each([
    [null, {}],
    ['{"maxCostUsd":2.5}', { maxCostUsd: 2.5 }],
    ['{"maxCostUsd":1,"maxTokens":200000,"x":1}', { maxCostUsd: 1, maxTokens: 200000 }],
    ['{"maxTokens":"lots"}', {}],
    ['[1,2]', {}],
    ['not json', {}],
  ])('budget stored as %j reads as %j', (stored, expected) => {
    if (stored !== null) window.localStorage.setItem('tessary.budget', stored);
    expect(runBudget.get()).toEqual(expected);
  });

  it.each([
    [null, 'medium'],
    ['off', 'off'],
    ['high', 'high'],
    ['HIGH', 'medium'],
    ['"low"', 'medium'],
  ])('reasoning level stored as %j reads as %s', (stored, expected) => {
    if (stored !== null) window.localStorage.setItem('tessary.thinking', stored);
    expect(reasoningLevel.get()).toBe(expected);
  });

  it('fast mode goes with a run only when on and signed in', async () => {
    expect(await fastModeSetting.forRun(signedInAs('t'))).toBeUndefined();
    fastModeSetting.set(true);
    expect(window.localStorage.getItem('tessary.fastMode')).toBe('1');
    expect(await fastModeSetting.forRun(signedOut)).toBeUndefined();
    expect(await fastModeSetting.forRun(signedInAs('t'))).toEqual({ accessToken: 't' });
    window.localStorage.setItem('tessary.fastMode', 'true');
    expect(fastModeSetting.get()).toBe(false);
  });
});

describe('per-project stores', () => {
  it('keeps an engine choice per project and removes it when cleared', () => {
    projectEngineStore.set('p1', { engine: 'pi', accountId: 'acc1' });
    projectEngineStore.set('p2', { engine: 'codex' });
    expect(projectEngineStore.get('p1')).toEqual({ engine: 'pi', accountId: 'acc1' });
    expect(projectEngineStore.get('p2')).toEqual({ engine: 'codex' });
    projectEngineStore.set('p1', null);
    expect(window.localStorage.getItem('tessary.agent.p1')).toBeNull();
    window.localStorage.setItem('tessary.agent.p3', '{"engine":"vim"}');
    window.localStorage.setItem('tessary.agent.p4', '{broken');
    expect(projectEngineStore.get('p3')).toBeNull();
    expect(projectEngineStore.get('p4')).toBeNull();
  });

  it.each([
    ['', null],
    ['pi:acc1', { engine: 'pi', accountId: 'acc1' }],
    ['claude-code', { engine: 'claude-code' }],
    ['codex', { engine: 'codex' }],
  ] as const)('the picker value %j is the choice %j and back', (value, choice) => {
    expect(decodeChoice(value)).toEqual(choice);
    expect(encodeChoice(choice)).toBe(value);
  });

  it('keeps chosen apps, drops non-text entries and removes the key when empty', () => {
    window.localStorage.setItem('tessary.services.p', '["slack", 3, null, "linear"]');
    expect(projectServicesStore.get('p')).toEqual(['slack', 'linear']);
    projectServicesStore.add('p', 'slack');
    projectServicesStore.add('p', 'notion');
    expect(projectServicesStore.get('p')).toEqual(['slack', 'linear', 'notion']);
    projectServicesStore.set('p', []);
    expect(window.localStorage.getItem('tessary.services.p')).toBeNull();
    window.localStorage.setItem('tessary.services.q', '{"slack":true}');
    expect(projectServicesStore.get('q')).toEqual([]);
  });
});
