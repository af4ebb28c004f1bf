import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WriteCoalescer } from './writeCoalescer';

describe('file writes handed on at most once an interval', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('passes a lone write at once and folds a burst into the newest content of each file', () => {
    const delivered: [string, string][] = [];
    const writes = new WriteCoalescer((path, content) => delivered.push([path, content]), 200);
    writes.write('a.js', '1');
    expect(delivered).toEqual([['a.js', '1']]);

    writes.write('b.js', '1');
    writes.write('a.js', '2');
    writes.write('b.js', '2');
    writes.write('a.js', '3');
    expect(delivered).toHaveLength(1);
    vi.advanceTimersByTime(200);
    expect(delivered.slice(1)).toEqual([
      ['b.js', '2'],
      ['a.js', '3'],
    ]);

    // still within the next interval: waits again
    writes.write('a.js', '4');
    expect(delivered).toHaveLength(3);
    vi.advanceTimersByTime(200);
    expect(delivered.at(-1)).toEqual(['a.js', '4']);

    // a quiet interval passes, and the next write goes on at once again
    vi.advanceTimersByTime(200);
    writes.write('c.js', '1');
    expect(delivered.at(-1)).toEqual(['c.js', '1']);
  });

  it('flush hands on what waits without waiting for the interval', () => {
    const delivered: string[] = [];
    const writes = new WriteCoalescer((path, content) => delivered.push(`${path}=${content}`), 200);
    writes.write('a.js', '1');
    writes.write('a.js', '2');
    writes.flush();
    expect(delivered).toEqual(['a.js=1', 'a.js=2']);
    writes.write('a.js', '3');
    expect(delivered.at(-1)).toBe('a.js=3');
    writes.flush();
    vi.advanceTimersByTime(1000);
    expect(delivered).toHaveLength(3);
  });
});
