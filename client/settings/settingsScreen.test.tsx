import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { installFakeHost } from '../core/testing/fakeHost';
import { LATER_VERSION_TEXT } from './sections/laterSection';
import { fakeAgent, renderSettings } from './settingsTesting';

const nav = () => screen.getByRole('navigation', { name: 'Settings' });
const marked = () => within(nav()).getAllByRole('link').filter((link) => link.getAttribute('aria-current') === 'page');

describe('settings screen', () => {
  it.each([['/settings'], ['/settings?section=nowhere'], ['/settings?section=updates']])(
    '%s outside the host shows the first section with its link marked, and no Updates link',
    async (path) => {
      await renderSettings(path);
      expect(await screen.findByRole('heading', { name: 'Tessary account', level: 2 })).toBeVisible();
      expect(marked().map((link) => link.textContent)).toEqual(['Tessary account']);
      expect(within(nav()).queryByRole('link', { name: 'Updates' })).toBeNull();
      expect(within(nav()).getByRole('link', { name: 'Settings' })).toHaveAttribute('href', '/');
    },
  );

  it('lists Updates inside the host and shows it when asked', async () => {
    const host = installFakeHost();
    await renderSettings('/settings?section=updates');
    expect(await screen.findByRole('heading', { name: 'Updates', level: 2 })).toBeVisible();
    expect(marked().map((link) => link.textContent)).toEqual(['Updates']);
    expect(screen.getByText(/^Tessary …\. The app looks/)).toBeVisible();
    await act(async () => host.answer('app_info', { name: 'Tessary', version: '0.15.4', identifier: 'dev.tessary' }));
    expect(await screen.findByText(/^Tessary 0\.15\.4\. The app looks/)).toBeVisible();
  });

  it('moves between sections by its links; a section that comes later says so and offers no control', async () => {
    fakeAgent();
    const { router } = await renderSettings('/settings?section=team');
    expect(await screen.findByRole('heading', { name: 'Team', level: 2 })).toBeVisible();
    const team = screen.getByRole('region', { name: 'Team' });
    expect(within(team).getByText(LATER_VERSION_TEXT)).toBeVisible();
    expect(within(team).queryAllByRole('button')).toEqual([]);

    await userEvent.click(within(nav()).getByRole('link', { name: 'Fast mode' }));
    expect(await screen.findByRole('heading', { name: 'Fast mode', level: 2 })).toBeVisible();
    expect(router.state.location.search).toEqual({ section: 'fast' });
    expect(marked().map((link) => link.textContent)).toEqual(['Fast mode']);
    await expect.poll(() => screen.queryByRole('heading', { name: 'Team' })).toBeNull();

    await userEvent.click(within(nav()).getByRole('link', { name: 'AI for the agent' }));
    expect(await screen.findByRole('heading', { name: 'AI for the agent', level: 2 })).toBeVisible();
  });
});
