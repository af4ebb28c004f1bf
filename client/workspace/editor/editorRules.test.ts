import { afterEach, describe, expect, it, vi } from 'vitest';
import { languageOf } from './languages';
import { liveWriter, minusIsSign, scrubbedText } from './numberScrub';
import { locationRange, parseSourceLocation } from './sourceLocation';

afterEach(() => vi.useRealTimers());

describe('number scrubbing', () => {
  it.each([
    ['0.5', 4, false, false, '0.6'],
    ['0.5', 4, true, false, '0.51'],
    ['0.5', 5, false, false, '0.6'],
    ['0.5', 1, false, false, '0.5'],
    ['12', 40, false, true, '22'],
    ['.5', 4, false, false, '0.6'],
    ['3', -400, false, false, '0'],
    ['3', -400, false, true, '-97'],
    ['-3', 8, false, true, '-1'],
    ['-0.1', 4, false, true, '0.0'],
    ['0.1', -4, false, true, '0.0'],
    ['1.25', -4, true, true, '1.249'],
    ['0.1', 8, false, false, '0.3'],
  ] as const)('%s dragged %i px (fine %s, may go negative %s) is %s', (start, dx, fine, negative, expected) => {
    expect(scrubbedText(start, dx, fine, negative)).toBe(expected);
  });

  it.each([
    ['', true],
    ['  ', true],
    ['const x = ', true],
    ['position={[0, ', true],
    ['f(', true],
    ['  return ', true],
    ['a ? ', true],
    ['x = y ', false],
    ['count', false],
    ['size[1] ', false],
    ['f(a) ', false],
    ['returned ', false],
    ['obj.return ', false],
  ] as const)('a minus after %j is a sign: %s', (before, sign) => {
    expect(minusIsSign(before)).toBe(sign);
  });

  it('writes at once after a quiet spell, then at most every 80 ms with the latest text', () => {
    vi.useFakeTimers();
    const written: number[] = [];
    let text = 0;
    const writer = liveWriter(() => written.push(text));
    text = 1;
    writer.schedule();
    expect(written).toEqual([1]);
    text = 2;
    writer.schedule();
    text = 3;
    writer.schedule();
    vi.advanceTimersByTime(79);
    expect(written).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(written).toEqual([1, 3]);
    vi.advanceTimersByTime(200);
    text = 4;
    writer.schedule();
    expect(written).toEqual([1, 3, 4]);
  });

  it('drops a pending write when cancelled', () => {
    vi.useFakeTimers();
    const writes = vi.fn();
    const writer = liveWriter(writes);
    writer.schedule();
    writer.schedule();
    writer.cancel();
    vi.advanceTimersByTime(500);
    expect(writes).toHaveBeenCalledTimes(1);
  });
});

describe('source locations', () => {
  it.each([
    ['src/App.jsx:3:5-4:2', { file: 'src/App.jsx', fromLine: 3, fromColumn: 5, toLine: 4, toColumn: 2 }],
    ['dir:with:colons.js:1:1-1:9', { file: 'dir:with:colons.js', fromLine: 1, fromColumn: 1, toLine: 1, toColumn: 9 }],
    ['/etc/passwd:1:1-1:2', null],
    ['src/../../secret.js:1:1-1:2', null],
    ['../a.js:1:1-1:2', null],
    ['src/App.jsx:3:5', null],
    ['src/App.jsx:3:5-4:2 ', null],
  ])('%s', (text, expected) => {
    expect(parseSourceLocation(text)).toEqual(expected);
  });

  const text = 'one\ntwo words\nthree';
  it.each([
    ['a range inside the text', [2, 1, 2, 4], 'two'],
    ['an end line beyond the end is held to the last line', [2, 5, 9, 3], 'words\nth'],
    ['columns beyond a line stop at its end', [1, 2, 1, 99], 'ne'],
    ['an end before the start is turned round', [3, 3, 2, 5], 'words\nth'],
  ] as const)('%s', (_case, [fromLine, fromColumn, toLine, toColumn], selected) => {
    const range = locationRange(text, { file: 'a.js', fromLine, fromColumn, toLine, toColumn });
    expect(range === null ? null : text.slice(range.from, range.to)).toBe(selected);
  });

  it('makes no jump to a line beyond the end of the text', () => {
    expect(locationRange(text, { file: 'a.js', fromLine: 4, fromColumn: 1, toLine: 4, toColumn: 2 })).toBeNull();
  });
});

describe('languages', () => {
  it.each([
    ['src/App.jsx', 'script'],
    ['vite.config.mjs', 'script'],
    ['src/main.ts', 'typed-script'],
    ['src/App.TSX', 'typed-script'],
    ['src/index.css', 'style'],
    ['package.json', 'json'],
    ['index.html', 'text'],
    ['Makefile', 'text'],
    ['.gitignore', 'text'],
  ])('%s is %s', (path, language) => {
    expect(languageOf(path)).toBe(language);
  });
});
