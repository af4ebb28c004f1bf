import { QueryClientProvider } from '@tanstack/react-query';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../testing/fakeHost';
import { settled } from '../../testing/stubFetch';
import { DownloadProgress } from './progressText';

const UPDATE = { version: '0.16.0', currentVersion: '0.15.4', notes: 'Faster previews', pubDate: '2026-12-01T00:00:00Z' };

async function renderNotice() {
  vi.resetModules();
  const { UpdateNotice } = await import('./updateNotice');
  const { createQueryClient } = await import('../queryClient');
  render(
    <QueryClientProvider client={createQueryClient()}>
      <UpdateNotice />
    </QueryClientProvider>,
  );
}

const waitFor = (host: FakeHost, command: string) =>
  vi.waitFor(() => expect(host.pending.map((call) => call.command)).toContain(command), { timeout: 10_000 });

describe('updateNotice', () => {
  it('offers a found update, installs it with progress and restarts', async () => {
    const host = installFakeHost();
    await renderNotice();
    await waitFor(host, 'updater_check');
    host.answer('updater_check', UPDATE);
    expect(await screen.findByText('Tessary 0.16.0 is ready.')).toBeVisible();

    await userEvent.click(screen.getByRole('button', { name: 'Update' }));
    await waitFor(host, 'updater_download_and_install');
    expect(screen.getByRole('button', { name: 'Updating… Starting…' })).toBeDisabled();

    host.emit('updater-progress', { kind: 'started', contentLength: 4_000_000 });
    host.emit('updater-progress', { kind: 'progress', chunkLength: 1_000_000 });
    expect(await screen.findByRole('button', { name: 'Updating… 25%' })).toBeDisabled();
    host.emit('updater-progress', { kind: 'finished' });
    expect(await screen.findByRole('button', { name: 'Updating… Restarting…' })).toBeDisabled();

    host.answer('updater_download_and_install', null);
    await waitFor(host, 'process_restart');
  });

  it('shows a failed install and offers to try again', async () => {
    const host = installFakeHost();
    await renderNotice();
    await waitFor(host, 'updater_check');
    host.answer('updater_check', UPDATE);
    await userEvent.click(await screen.findByRole('button', { name: 'Update' }));
    await waitFor(host, 'updater_download_and_install');
    host.refuse('updater_download_and_install', 'the signature does not match');

    expect(await screen.findByText('The update did not install: the signature does not match')).toBeVisible();
    const again = screen.getByRole('button', { name: 'Try again' });
    expect(again).toBeEnabled();
    await userEvent.click(again);
    await waitFor(host, 'updater_download_and_install');
    expect(host.calls.filter((call) => call === 'invoke process_restart')).toEqual([]);
  });

  it.each([
    ['no newer version', (host: FakeHost) => host.answer('updater_check', null)],
    ['a disabled updater', (host: FakeHost) => host.refuse('updater_check', 'the updater is disabled: no update key')],
  ])('stays hidden for %s, and the check is not repeated', async (_, answer) => {
    const host = installFakeHost();
    await renderNotice();
    await waitFor(host, 'updater_check');
    answer(host);
    await settled();
    await settled();
    expect(screen.queryByRole('complementary', { name: 'Update' })).toBeNull();
    expect(host.calls.filter((call) => call === 'invoke updater_check')).toHaveLength(1);
  });

  it('never asks outside the host', async () => {
    await renderNotice();
    expect(screen.queryByRole('complementary', { name: 'Update' })).toBeNull();
  });
});

describe('update progress text', () => {
  it.each([
    ['a known total in whole percent', 1_000_000, [333_333, 333_333], '67%'],
    ['an unknown total in megabytes', null, [1_234_567, 1_000_000], '2.2 MB'],
    ['a zero total in megabytes', 0, [50_000], '0.1 MB'],
  ])('shows %s', (_, contentLength, chunks, text) => {
    const progress = new DownloadProgress();
    let shown = progress.take({ kind: 'started', contentLength }, 'Starting…');
    expect(shown).toBe('Starting…');
    for (const chunkLength of chunks) shown = progress.take({ kind: 'progress', chunkLength }, shown);
    expect(shown).toBe(text);
    expect(progress.take({ kind: 'finished' }, shown)).toBe('Restarting…');
  });
});
