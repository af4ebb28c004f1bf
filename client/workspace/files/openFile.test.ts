import { describe, expect, it } from 'vitest';
import { fileMark } from './fileList';
import { openFilePath } from './openFile';
import { UnsavedEdits } from './unsavedEdits';

describe('the open file', () => {
  it.each([
    ['the picked file wins', 'src/a.js', ['src/App.jsx'], 'src/a.js'],
    ['App.jsx before the first file', null, ['index.html', 'src/App.jsx'], 'src/App.jsx'],
    ['App.tsx counts too', null, ['package.json', 'src/App.tsx', 'src/App.jsx'], 'src/App.tsx'],
    ['a name only ending like it counts', null, ['a.js', 'src/MyApp.jsx'], 'src/MyApp.jsx'],
    ['otherwise the first listed file', null, ['README.md', 'src/main.js'], 'README.md'],
    ['no files, no open file', null, [], null],
    ['a list not loaded yet, no open file', null, undefined, null],
  ] as const)('%s', (_case, picked, files, expected) => {
    expect(openFilePath(picked, files)).toBe(expected);
  });
});

describe('file marks', () => {
  it('shows the replay mark over the unsaved one', () => {
    const unsaved = new Set(['a.js', 'b.js']);
    const replay = new Map([['a.js', 'old']]);
    expect([fileMark('a.js', unsaved, replay), fileMark('b.js', unsaved, replay), fileMark('c.js', unsaved, replay)]).toEqual([
      ' ◆',
      ' •',
      '',
    ]);
    expect(fileMark('a.js', unsaved, null)).toBe(' •');
  });
});

describe('unsaved edits', () => {
  it('tells its subscribers only when the set of unsaved files changes', () => {
    const edits = new UnsavedEdits();
    let calls = 0;
    edits.subscribe(() => (calls += 1));
    edits.set('a.js', '1');
    edits.set('a.js', '12');
    edits.set('a.js', '123');
    expect(calls).toBe(1);
    expect([...edits.unsavedPaths()]).toEqual(['a.js']);
    expect(edits.get('a.js')).toBe('123');
  });

  it('keeps an edit that changed while its save was running', () => {
    const edits = new UnsavedEdits();
    edits.set('a.js', 'typed on');
    edits.dropIfSaved('a.js', 'typed');
    expect(edits.has('a.js')).toBe(true);
    edits.dropIfSaved('a.js', 'typed on');
    expect(edits.has('a.js')).toBe(false);
    expect(edits.dropCount()).toBe(0);
  });

  it('counts edits thrown away from outside, so that the editor reloads', () => {
    const edits = new UnsavedEdits();
    edits.set('a.js', 'x');
    edits.set('b.js', 'y');
    edits.drop('a.js');
    edits.drop('a.js');
    expect(edits.dropCount()).toBe(1);
    edits.dropAll();
    expect(edits.dropCount()).toBe(2);
    expect(edits.unsavedPaths().size).toBe(0);
  });
});
