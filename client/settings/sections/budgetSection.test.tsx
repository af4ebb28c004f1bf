import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { renderSettings } from '../settingsTesting';
import { budgetFieldValue } from './budgetSection';

afterEach(() => window.localStorage.clear());

describe('the run budget', () => {
  it.each([
    ['', undefined],
    ['   ', undefined],
    ['2.5', 2.5],
    ['200000', 200000],
    ['0', undefined],
    ['-3', undefined],
    ['abc', undefined],
  ])('a field holding %j caps at %j', (text, cap) => {
    expect(budgetFieldValue(text)).toBe(cap);
  });

  it('saves both caps, says so until the next edit, and saves a zero cap as none', async () => {
    window.localStorage.setItem('tessary.budget', '{"maxTokens":50000}');
    await renderSettings('/settings?section=budget');
    const cost = await screen.findByRole('spinbutton', { name: 'max $' });
    const tokens = screen.getByRole('spinbutton', { name: 'max tokens' });
    expect(tokens).toHaveValue(50000);

    await userEvent.type(cost, '1.25');
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(JSON.parse(window.localStorage.getItem('tessary.budget') ?? '')).toEqual({ maxCostUsd: 1.25, maxTokens: 50000 });
    expect(screen.getByText('saved')).toBeVisible();

    await userEvent.clear(tokens);
    await userEvent.type(tokens, '0');
    expect(screen.queryByText('saved')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(JSON.parse(window.localStorage.getItem('tessary.budget') ?? '')).toEqual({ maxCostUsd: 1.25 });
  });
});
