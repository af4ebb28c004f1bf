import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../core/testing/fakeHost';
import { renderSettings } from '../settingsTesting';

const UPDATE = { version: '0.16.0', currentVersion: '0.15.4', notes: 'Faster previews', pubDate: '2026-12-01T00:00:00Z' };

const waitForCall = (host: FakeHost, command: string) =>
  vi.waitFor(() => expect(host.pending.map((call) => call.command)).toContain(command));

describe('the Updates section', () => {
  it('checks again on request, says when nothing is newer, and offers a found update with its notes', async () => {
    const host = installFakeHost();
    await renderSettings('/settings?section=updates');
    await waitForCall(host, 'updater_check');
    const check = await screen.findByRole('button', { name: 'Checking…' });
    expect(check).toBeDisabled();
    await act(async () => host.answer('updater_check', null));
    expect(await screen.findByText('You are on the latest version.')).toBeVisible();

    await userEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await waitForCall(host, 'updater_check');
    await act(async () => host.answer('updater_check', UPDATE));
    expect(await screen.findByRole('button', { name: 'Update to 0.16.0' })).toBeEnabled();
    expect(screen.getByText('Faster previews')).toBeVisible();
    expect(screen.queryByText('You are on the latest version.')).toBeNull();
  });

  it('shows a failed check in the user’s words', async () => {
    const host = installFakeHost();
    await renderSettings('/settings?section=updates');
    await waitForCall(host, 'updater_check');
    await act(async () => host.refuse('updater_check', 'the updater is disabled: no update key'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not check for updates: the updater is disabled: no update key');
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeEnabled();
  });
});
