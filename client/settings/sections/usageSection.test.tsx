import { screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { fakeAgent, renderSettings } from '../settingsTesting';

describe('the Usage section', () => {
  it('shows the totals and one row per model with its runs', async () => {
    fakeAgent({
      'GET /usage': () =>
        Response.json({
          total: { costUsd: 1.5, input: 12_345, output: 678 },
          cacheHitRate: 0.25,
          byModel: {
            sonnet: { input: 12_000, output: 600, cacheHitRate: 0.3, costUsd: 1.4 },
            unknown: { input: 345, output: 78, cacheHitRate: null, costUsd: 0.1 },
          },
          runs: [{ model: 'sonnet' }, { model: 'sonnet' }, { model: '' }],
          crypto: [],
        }),
      'GET /projects': () => Response.json([]),
    });
    await renderSettings('/settings?section=usage');
    const table = await screen.findByRole('table', { name: 'Usage by model' });
    expect(screen.getByText('$1.50')).toBeVisible();
    expect(screen.getByText('12.3k')).toBeVisible();
    expect(screen.getByText('25%')).toBeVisible();
    const rows = within(table)
      .getAllByRole('row')
      .slice(1)
      .map((row) => within(row).getAllByRole('cell').map((cell) => cell.textContent));
    expect(rows).toEqual([
      ['sonnet', '2', '12.0k', '600', '30%', '$1.40'],
      ['unknown', '1', '345', '78', '—', '$0.10'],
    ]);
    expect(screen.getByRole('button', { name: 'Save every run as CSV' })).toBeVisible();
    expect(screen.getByText('Nothing yet.')).toBeVisible();
  });

  it('says so before the first run', async () => {
    fakeAgent({
      'GET /usage': () => Response.json({ total: { costUsd: 0, input: 0, output: 0 }, cacheHitRate: null, byModel: {}, runs: [] }),
      'GET /projects': () => Response.json([]),
    });
    await renderSettings('/settings?section=usage');
    expect(await screen.findByText('No runs yet.')).toBeVisible();
    expect(screen.queryByRole('button', { name: 'Save every run as CSV' })).toBeNull();
  });
});
