import { describe, expect, it } from 'vitest';
import { reportKey } from './reportKey';
import { scrubStack, scrubText } from './scrub';

const MIXED_40 = 'a1b2c3d4e5f6a7b8c9d0a1b2c3d4e5f6a7b8c9d0';

describe('scrubText', () => {
  it.each([
    ['a Linux home folder', 'ENOENT: /home/ann/project/scene.glb', 'ENOENT: ~/project/scene.glb'],
    ['a macOS home folder', 'open "/Users/Ann Lee/x"', 'open "~ Lee/x"'],
    ['a home folder ended by a quote', `can't read '/home/ann' now`, `can't read '~' now`],
    ['a home folder ended by a colon', 'at /home/ann:12', 'at ~:12'],
    ['a Windows home folder', 'C:\\Users\\ann\\proj\\a.txt', '~\\proj\\a.txt'],
    ['an e-mail address', 'no account for ann.lee+xr@mail.example.org, sorry', 'no account for <email>, sorry'],
    ['an address without a dotted domain', 'user@localhost', 'user@localhost'],
    ['a 40-character mixed identifier', `session ${MIXED_40} expired`, 'session <secret> expired'],
    ['a 40-letter word without digits', `word ${'abcdefghij'.repeat(4)}`, `word ${'abcdefghij'.repeat(4)}`],
    ['a 31-character mixed word', `id ${MIXED_40.slice(0, 31)}`, `id ${MIXED_40.slice(0, 31)}`],
    ['a GitHub token', 'bad credentials ghp_abcdEFGH1234 here', 'bad credentials <secret> here'],
    ['an API key', 'key sk-proj-abc_DEF.123456', 'key <secret>'],
    ['a Slack token', 'xoxb-12345-abcdefghij', '<secret>'],
    ['a Google key', 'AIzaSyA-abcdefgh1234', '<secret>'],
    ['a JSON Web Token', 'Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig', 'Bearer <secret>'],
    ['a prefix inside a word', 'task_abcdefghijklmnop', 'task_abcdefghijklmnop'],
    ['a prefix with too short a tail', 'ghp_short', 'ghp_short'],
    ['runs of white space', '  line one\n\n\tline   two  ', 'line one line two'],
  ])('scrubs %s', (_, text, expected) => {
    expect(scrubText(text)).toBe(expected);
  });

  it('cuts to the limit after scrubbing', () => {
    expect(scrubText('x'.repeat(400))).toHaveLength(300);
    expect(scrubText(`/home/ann/${'y'.repeat(80)}`, 60)).toBe(`~/${'y'.repeat(58)}`);
  });
});

describe('scrubStack', () => {
  it('keeps the first 20 lines, each scrubbed and cut to 200, without empty ones', () => {
    const lines = ['Error: boom', '   ', `    at load (/home/ann/app/${'z'.repeat(300)}.js:1:2)`];
    for (let i = 0; i < 30; i += 1) lines.push(`    at f${i} (app://localhost/assets/index.js:${i}:1)`);
    const scrubbed = scrubStack(lines.join('\n')).split('\n');
    expect(scrubbed).toHaveLength(19);
    expect(scrubbed[0]).toBe('Error: boom');
    expect(scrubbed[1]).toMatch(/^at load \(~\/app\/z+$/);
    expect(scrubbed[1]).toHaveLength(200);
    expect(scrubbed.at(-1)).toBe('at f16 (app://localhost/assets/index.js:16:1)');
  });
});

describe('reportKey', () => {
  it.each([
    ['numbers', 'Request 404 for run 17', 'Request 500 for run 3'],
    ['quoted parts', `Cannot read "scene.glb"`, `Cannot read 'other file.png'`],
    ['back-quoted parts', 'No module `three`', 'No module `react-dom/client`'],
  ])('treats messages that differ only in %s as the same', (_, a, b) => {
    expect(reportKey({ surface: 'app', name: 'Error', message: a })).toBe(reportKey({ surface: 'app', name: 'Error', message: b }));
  });

  it('tells surfaces, names and other words apart', () => {
    const key = reportKey({ surface: 'app', name: 'TypeError', message: 'x is undefined' });
    expect(key).toBe('app:TypeError:x is undefined');
    expect(reportKey({ surface: 'run', name: 'TypeError', message: 'x is undefined' })).not.toBe(key);
    expect(reportKey({ surface: 'app', name: 'Error', message: 'x is undefined' })).not.toBe(key);
    expect(reportKey({ surface: 'app', name: 'TypeError', message: 'y is undefined' })).not.toBe(key);
  });

  it('cuts the message to 120 characters after folding', () => {
    const key = reportKey({ surface: 'app', name: 'E', message: `${'m'.repeat(119)}12345 and more` });
    expect(key).toBe(`app:E:${'m'.repeat(119)}0`);
  });
});
