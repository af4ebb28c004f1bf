import { describe, expect, it } from 'vitest';
import type { SceneNode } from './frameMessages';
import { buildSceneRows, rowIndent, rowTitle, sourceLabel, type SceneRowOptions } from './sceneRows';

function node(id: string, parent: string | null, extra: Partial<SceneNode> = {}): SceneNode {
  return { id, parent, name: id, type: 'Mesh', visible: true, rig: false, ...extra };
}

// scene ─┬─ table ─── cup (src/Table.jsx)
//        ├─ lamp
//        └─ camera (rig) ─── hand (rig)
// stray: its parent is not in the list
const SCENE: SceneNode[] = [
  node('scene', null, { name: '', type: 'Scene' }),
  node('table', 'scene', { type: 'Group' }),
  node('cup', 'table', { source: 'src/Table.jsx:12:5-14:9' }),
  node('lamp', 'scene', { name: '', type: 'PointLight' }),
  node('camera', 'scene', { type: 'PerspectiveCamera', rig: true }),
  node('hand', 'camera', { type: 'Group', rig: true }),
  node('stray', 'gone'),
];

const BASE: SceneRowOptions = { showRig: false, filter: '', collapsed: new Set() };
const shape = (options: Partial<SceneRowOptions>, nodes = SCENE) =>
  buildSceneRows(nodes, { ...BASE, ...options }).map(
    (row) => `${'  '.repeat(row.depth)}${row.node.id}${row.hasChildren ? (row.expanded ? ' -' : ' +') : ''}`,
  );

describe('buildSceneRows', () => {
  it.each<[string, Partial<SceneRowOptions>, string[]]>([
    ['all but the rig, roots include nodes whose parent is absent', {}, ['scene -', '  table -', '    cup', '  lamp', 'stray']],
    [
      'the rig when asked for',
      { showRig: true },
      ['scene -', '  table -', '    cup', '  lamp', '  camera -', '    hand', 'stray'],
    ],
    ['a collapsed node hides its children', { collapsed: new Set(['table']) }, ['scene -', '  table +', '  lamp', 'stray']],
    ['a filter keeps matches with their ancestors', { filter: 'CUP' }, ['scene -', '  table -', '    cup']],
    ['a filter matches the type', { filter: 'pointlight' }, ['scene -', '  lamp']],
    ['a filter matches the source', { filter: 'table.jsx' }, ['scene -', '  table -', '    cup']],
    ['a filter opens what the user collapsed', { filter: 'cup', collapsed: new Set(['scene', 'table']) }, ['scene -', '  table -', '    cup']],
    ['a filter does not reach the hidden rig', { filter: 'hand' }, []],
    ['a filter reaches the rig when it is shown', { filter: 'hand', showRig: true }, ['scene -', '  camera -', '    hand']],
    ['a filter that matches nothing', { filter: 'sofa' }, []],
  ])('%s', (_name, options, rows) => {
    expect(shape(options)).toEqual(rows);
  });

  it('keeps the order of the list among children, and survives a parent loop', () => {
    const nodes = [node('r', null), node('b', 'r'), node('a', 'r'), node('x', 'y'), node('y', 'x')];
    expect(shape({}, nodes)).toEqual(['r -', '  b', '  a']);
  });

  it('lays out a large scene in one go', () => {
    const nodes: SceneNode[] = [node('root', null)];
    for (let i = 0; i < 4000; i += 1) nodes.push(node(`n${i}`, i % 2 === 0 ? 'root' : `n${i - 1}`));
    const rows = buildSceneRows(nodes, BASE);
    expect(rows).toHaveLength(4001);
    expect(rows[2]).toMatchObject({ depth: 2 });
  });
});

describe('scene row texts', () => {
  it.each<[SceneNode, string, string | null]>([
    [node('cup', 't', { source: 'src/Table.jsx:12:5-14:9' }), 'Mesh — src/Table.jsx:12:5-14:9', 'Table.jsx:12'],
    [node('bowl', 't', { source: 'Bowl.tsx:3:1-3:20' }), 'Mesh — Bowl.tsx:3:1-3:20', 'Bowl.tsx:3'],
    [node('lamp', 't'), 'Mesh (not written by JSX in this project)', null],
    [node('odd', 't', { source: '/etc/passwd:1:1-1:2' }), 'Mesh — /etc/passwd:1:1-1:2', null],
  ])('%#', (sceneNode, title, label) => {
    expect(rowTitle(sceneNode)).toBe(title);
    expect(sourceLabel(sceneNode)).toBe(label);
  });

  it('indents 4 pixels plus 12 per level', () => {
    expect([0, 1, 3].map(rowIndent)).toEqual([4, 16, 40]);
  });
});
