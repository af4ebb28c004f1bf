import { act, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Components } from '../core/agent/api/settingsTypes';
import { BrowserDownloadNotice, browserDownloadText } from './browserDownloadNotice';
import { fakeAgent, renderHomePart } from './homeTesting';
import { ModelAccountNotice } from './modelAccountNotice';

afterEach(() => {
  window.localStorage.clear();
  vi.useRealTimers();
});

const ACCOUNT = {
  id: 'a1b2c3d4',
  provider: 'anthropic',
  label: 'Anthropic',
  modelId: 'claude-sonnet-5',
  createdAt: '2026-12-01T10:00:00Z',
};

describe('the model-account notice', () => {
  it.each([
    ['nothing stored at all', {}, true],
    ['the built-in engine with an empty index', { 'engine.active': 'pi', 'accounts.index': '[]' }, true],
    ['an index that is not readable', { 'accounts.index': '{oops' }, true],
    ['a stored account', { 'accounts.index': JSON.stringify([ACCOUNT]) }, false],
    ['another engine chosen, without accounts', { 'engine.active': 'claude-code' }, false],
  ])('with %s', async (_, secrets: Record<string, string>, shown) => {
    // Outside the host the secret store keeps its texts in local storage.
    for (const [name, value] of Object.entries(secrets)) window.localStorage.setItem(`dev-secret:${name}`, value);
    fakeAgent({});
    const { queryClient } = await renderHomePart(
      <>
        <h1>Home</h1>
        <ModelAccountNotice />
      </>,
    );
    const text = 'No model account yet — add an API key in Settings before running the agent.';
    if (shown) {
      const notice = await screen.findByText((_, node) => node?.tagName === 'P' && node.textContent === text);
      expect(screen.getByRole('link', { name: 'Settings' })).toHaveAttribute('href', '/settings');
      expect(notice.className).toMatch(/warning/);
    } else {
      await vi.waitFor(() => expect(queryClient.getQueryState(['accounts', 'missing'])?.status).toBe('success'));
      expect(screen.queryByText(/No model account yet/)).toBeNull();
    }
  });
});

const components = (browser: Components['browser']): Components => ({
  runtime: { active: 'builtin', builtin: '22.1.0', system: null },
  browser,
  settings: { runtime: 'builtin', browser: 'auto' },
});

describe('the browser-download notice', () => {
  it.each([
    ['no record', undefined, null],
    ['no download', components({}), null],
    ['a browser already in place', components({ path: '/opt/chrome', download: { status: 'downloading', done: 1, total: 2 } }), null],
    ['a finished download', components({ download: { status: 'done' } }), null],
    [
      'a download of known size',
      components({ download: { status: 'downloading', done: 61_234_567, total: 183_700_000 } }),
      'Getting the browser that checks your scenes. 33% of 184 MB You can start building now.',
    ],
    [
      'a download whose size is not known yet',
      components({ download: { status: 'downloading', done: 0 } }),
      'Getting the browser that checks your scenes. Starting… You can start building now.',
    ],
    [
      'the unpacking',
      components({ download: { status: 'unpacking', done: 183_700_000, total: 183_700_000 } }),
      'Getting the browser that checks your scenes. Unpacking… You can start building now.',
    ],
    [
      'a failed download',
      components({ download: { status: 'failed', error: 'no route to host' } }),
      'The browser that checks your scenes could not be downloaded (no route to host). Runs still work; the check that a scene loads is skipped. Try again in Settings → Components.',
    ],
  ])('says the right thing for %s', (_, record, text) => {
    expect(browserDownloadText(record)?.text ?? null).toBe(text);
  });

  it('is read every second while the download runs, and no more once it ended', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const replies = [
      components({ download: { status: 'downloading', done: 50_000_000, total: 100_000_000 } }),
      components({ download: { status: 'unpacking' } }),
      components({ download: { status: 'failed', error: 'disk full' } }),
    ];
    let reads = 0;
    const agent = fakeAgent({ 'GET /components': () => Response.json(replies[Math.min(reads++, replies.length - 1)]) });
    await renderHomePart(<BrowserDownloadNotice />);
    expect(await screen.findByText(/50% of 100 MB/)).toBeVisible();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(await screen.findByText(/Unpacking…/)).toBeVisible();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(await screen.findByText(/could not be downloaded \(disk full\)/)).toBeVisible();
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(agent.count('GET /components')).toBe(3);
  });
});
