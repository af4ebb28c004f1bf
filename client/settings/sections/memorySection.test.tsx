import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { MemoryItem } from '../../core/agent/api/settingsTypes';
import { memoryProvenance } from '../memoryList';
import { fakeAgent, renderSettings } from '../settingsTesting';

const ITEM: MemoryItem = {
  id: 'm1',
  scope: 'user',
  kind: 'preference',
  title: 'Tabs',
  body: 'Indent with two spaces.',
  pinned: false,
  provenance: 'user_explicit',
  createdAt: '2026-11-02T12:00:00Z',
  uses: 0,
};

describe('the Memory section', () => {
  it('remembers a new item, tidies up and reads the list again after each change', async () => {
    let items: MemoryItem[] = [];
    const agent = fakeAgent({
      'GET /memory': () => Response.json({ user: items }),
      'POST /memory': () => {
        items = [ITEM];
        return Response.json({});
      },
      'POST /memory/consolidate': () => Response.json({ user: { active: 3, superseded: 2 } }),
      'PATCH /memory/user/m1': () => Response.json({}),
    });
    await renderSettings('/settings?section=memory');
    expect(await screen.findByText('Nothing remembered yet.')).toBeVisible();

    const remember = screen.getByRole('button', { name: 'Remember' });
    await userEvent.type(screen.getByRole('textbox', { name: 'Title' }), 'Tabs');
    expect(remember).toBeDisabled();
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Kind' }), 'convention');
    await userEvent.type(screen.getByRole('textbox', { name: 'What should the agent remember?' }), 'Indent with two spaces.');
    await userEvent.click(remember);
    expect(await screen.findByRole('button', { name: 'Tabs' })).toBeVisible();
    expect(agent.bodies('POST /memory')).toEqual([{ scope: 'user', kind: 'convention', title: 'Tabs', body: 'Indent with two spaces.' }]);
    expect(screen.getByRole('textbox', { name: 'Title' })).toHaveValue('');

    await userEvent.click(screen.getByRole('button', { name: 'Tidy up' }));
    expect(await screen.findByText('3 kept, 2 merged')).toBeVisible();

    const list = screen.getByRole('list', { name: 'Memory items' });
    await userEvent.hover(within(list).getByRole('button', { name: 'Tabs' }));
    await userEvent.click(within(list).getByRole('button', { name: 'Pin' }));
    await vi.waitFor(() => expect(agent.bodies('PATCH /memory/user/m1')).toEqual([{ pinned: true }]));
    const reads = agent.sent.filter((request) => new URL(request.url).pathname === '/memory' && request.method === 'GET');
    expect(reads.length).toBeGreaterThanOrEqual(4);
  });

  it('opens an item to show where it came from', async () => {
    fakeAgent({ 'GET /memory': () => Response.json({ user: [{ ...ITEM, stale: true }] }) });
    await renderSettings('/settings?section=memory');
    const title = await screen.findByRole('button', { name: '⚠ Tabs' });
    expect(title).toHaveAttribute('title', 'Indent with two spaces.');
    await userEvent.click(title);
    expect(await screen.findByText(/^You said this · .* · not used yet · learned with an older Tessary — check it still holds$/)).toBeVisible();
  });

  it.each([
    [{ provenance: 'agent', uses: 2, lastUsed: '2026-11-20T12:00:00Z', evidence: 'run r-7' }, /^Learned by the agent · \S+ · used 2× \(last \S+\) · from: run r-7$/],
    [{ createdAt: undefined }, /^You said this ·  · not used yet$/],
  ])('writes the provenance of %j', (patch, expected) => {
    expect(memoryProvenance({ ...ITEM, ...patch })).toMatch(expected);
  });
});
