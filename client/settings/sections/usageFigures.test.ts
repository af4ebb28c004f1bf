import { describe, expect, it } from 'vitest';
import { cacheHit, cryptoAmount, cryptoEntries, cryptoTotals, fineMoney, runsCsv, runsPerModel, tokenCount, usageRuns } from './usageFigures';

describe('usage figures', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0k'],
    [1234, '1.2k'],
    [2_500_000, '2500.0k'],
  ])('%d tokens read %s', (count, text) => {
    expect(tokenCount(count)).toBe(text);
  });

  it.each([
    [null, '—'],
    [undefined, '—'],
    [0.456, '46%'],
    [1, '100%'],
  ])('a cache hit rate of %j reads %s', (rate, text) => {
    expect(cacheHit(rate)).toBe(text);
  });

  it('counts runs per model, an empty model under "unknown"', () => {
    const runs = usageRuns([{ model: 'sonnet' }, { model: '' }, { model: 'sonnet' }, {}]);
    expect(Object.fromEntries(runsPerModel(runs))).toEqual({ sonnet: 2, unknown: 2 });
  });

  it('writes every run as quoted CSV with the project named', () => {
    const runs = usageRuns([
      {
        createdAt: '2026-12-01T10:00:00Z',
        projectId: 'p1',
        engine: 'pi',
        model: 'say "hi"',
        runId: 'r1',
        usage: { input: 10, output: 4, cacheRead: 30, cacheWrite: 2, costUsd: 0.5 },
      },
    ]);
    expect(runsCsv(runs, (id) => (id === 'p1' ? 'Garden' : id)).split('\n')).toEqual([
      '"when","project","engine","model","input tokens","output tokens","cache read","cache write","usd","run"',
      '"2026-12-01T10:00:00.000Z","Garden","pi","say ""hi""","10","4","30","2","0.5","r1"',
    ]);
  });

  it('sums what AI requests cost in crypto and writes each coin in its own format', () => {
    const entries = cryptoEntries([
      { kind: 'inference', asset: 'BTC', amount: '0.00001234', usd: 1.2 },
      { kind: 'inference', asset: 'USDC', amount: '0.005', usd: 0.02 },
      { kind: 'top-up', asset: 'USDC', amount: '20', usd: 20 },
    ]);
    expect(cryptoTotals(entries)).toEqual({ usd: '$1.22', bitcoin: '1,234 sats', usdc: '0.0050 USDC' });
    expect(entries.map(cryptoAmount)).toEqual(['1,234 sats', '0.0050 USDC', '20.00 USDC']);
    expect([fineMoney(0.005), fineMoney(null), fineMoney(12)]).toEqual(['$0.0050', '—', '$12.00']);
  });
});
