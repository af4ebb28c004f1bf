import { describe, expect, it } from 'vitest';
import { browserDownloading, downloadProgress, type BrowserDownload } from './componentsRead';

describe('the browser download progress', () => {
  it.each<[BrowserDownload, string]>([
    [{ status: 'unpacking', done: 10, total: 100 }, 'Unpacking…'],
    [{ status: 'downloading', done: 61_234_567, total: 183_700_000 }, '33% of 184 MB'],
    [{ status: 'downloading', done: 0, total: 1_499_999 }, '0% of 1 MB'],
    [{ status: 'downloading', done: 995, total: 1000 }, '100% of 0 MB'],
    [{ status: 'downloading' }, 'Starting…'],
    [{ status: 'downloading', done: 5_000_000, total: 0 }, 'Starting…'],
  ])('reads %j as %s', (download, text) => {
    expect(downloadProgress(download)).toBe(text);
  });

  it.each([
    ['downloading', true],
    ['unpacking', true],
    ['failed', false],
    ['done', false],
  ])('is followed while %s: %s', (status, following) => {
    expect(
      browserDownloading({
        runtime: { active: 'builtin', builtin: '22', system: null },
        browser: { download: { status } },
        settings: { runtime: 'builtin', browser: 'auto' },
      }),
    ).toBe(following);
  });
});
