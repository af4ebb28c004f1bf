import { describe, expect, it } from 'vitest';
import type { SceneNode } from './frameMessages';
import { pictureCheck, pictureDifference, pictureVerdict, type Pixels } from './pictureCheck';
import { sceneCheck } from './sceneCheck';

function node(type: string, name: string, position?: [number, number, number], extra: Partial<SceneNode> = {}): SceneNode {
  return { id: `${type}-${name}`, parent: null, name, type, visible: true, rig: false, position, ...extra };
}

describe('sceneCheck', () => {
  const golden = [node('Mesh', 'cube', [0, 1, 0], { color: '#ff0000' }), node('Group', '', [1, 1, 1]), node('Group', '', [2, 2, 2])];
  it.each<[string, SceneNode[], SceneNode[], string]>([
    ['the same scene', golden, golden, '✓ scene matches'],
    [
      'a move of exactly the tolerance',
      [node('Mesh', 'a', [0, 0, 0]), node('Mesh', 'b', [1, 2, 3])],
      [node('Mesh', 'a', [0.05, 0, 0]), node('Mesh', 'b', [1.05, 2, 3])],
      '✓ scene matches',
    ],
    [
      'a move just beyond it',
      [node('Mesh', 'a', [0, 0, 0])],
      [node('Mesh', 'a', [0.03, 0.04, 0.001])],
      '✗ moved Mesh#a 0,0,0 → 0.03,0.04,0.001',
    ],
    ['a node without a position never moves', [node('Mesh', 'a')], [node('Mesh', 'a', [9, 9, 9])], '✓ scene matches'],
    [
      'a recoloured node, with a dash for no colour',
      [node('Mesh', 'a', undefined, { color: '#ff0000' }), node('Mesh', 'b', undefined, { color: null })],
      [node('Mesh', 'a'), node('Mesh', 'b', undefined, { color: '#00ff00' })],
      '✗ recoloured Mesh#a #ff0000 → —; Mesh#b — → #00ff00',
    ],
    [
      'missing and extra nodes, in that order before moves',
      [node('Mesh', 'gone'), node('Mesh', 'stays', [0, 0, 0]), node('Light', 'old')],
      [node('Mesh', 'stays', [0, 1, 0]), node('Mesh', 'new')],
      '✗ missing Mesh#gone, Light#old · extra Mesh#new · moved Mesh#stays 0,0,0 → 0,1,0',
    ],
    [
      'invisible nodes are left out of both',
      [node('Mesh', 'a'), node('Mesh', 'ghost', undefined, { visible: false })],
      [node('Mesh', 'a'), node('Mesh', 'other ghost', undefined, { visible: false })],
      '✓ scene matches',
    ],
    [
      'unnamed nodes are matched by their place among visible nodes',
      [node('Group', '', [0, 0, 0]), node('Group', '', [5, 0, 0])],
      [node('Group', '', [0, 0, 0]), node('Group', '', [5, 0, 0])],
      '✓ scene matches',
    ],
    [
      'hiding an unnamed node shifts the keys of those after it',
      [node('Group', '', [0, 0, 0]), node('Group', '', [5, 0, 0])],
      [node('Group', '', [0, 0, 0], { visible: false }), node('Group', '', [5, 0, 0])],
      '✗ missing Group@1 · moved Group@0 0,0,0 → 5,0,0',
    ],
    [
      'controllers of the XR rig that came or went neither count nor shift the keys of the scene',
      [node('Group', '', [0, 0, 0]), node('Mesh', '', [1, 0, 0])],
      [node('Group', 'controller', [0, 1, 0], { rig: true }), node('Group', '', [0, 0, 0], { rig: true }), node('Group', '', [0, 0, 0]), node('Mesh', '', [1, 0, 0])],
      '✓ scene matches',
    ],
  ])('%s', (_name, before, after, text) => {
    const result = sceneCheck(before, after);
    expect(result.text).toBe(text);
    expect(result.passed).toBe(text.startsWith('✓'));
  });
});

/** A grey picture of `pixels` pixels whose first `changed` ones are redder by 49. */
function picture(pixels: number, changed = 0, value = 128): Uint8ClampedArray {
  const data = new Uint8ClampedArray(pixels * 4);
  for (let i = 0; i < pixels; i += 1) data.set(i < changed ? [value + 49, 128, 128, 255] : [128, 128, 128, 255], i * 4);
  return data;
}

describe('pictureCheck', () => {
  it.each<[string, Pixels, Pixels, number]>([
    ['the same picture', picture(100), picture(100), 0],
    ['a summed difference of 48 is no difference', picture(100), sum48(), 0],
    ['two changed pixels of a hundred', picture(100), picture(100, 2), 0.02],
    ['three changed pixels of a hundred', picture(100), picture(100, 3), 0.03],
    ['no pixels', new Uint8ClampedArray(0), new Uint8ClampedArray(0), 1],
  ])('%s', (_name, a, b, ratio) => {
    expect(pictureDifference(a, b)).toBeCloseTo(ratio, 10);
  });

  it.each<[number, string]>([
    [0, '✓ image matches (0.0% pixels)'],
    [2 / 100, '✓ image matches (2.0% pixels)'],
    [185 / 9216, '✗ image differs (2.0% pixels)'],
    [0.5, '✗ image differs (50.0% pixels)'],
    [1, '✗ image differs (100.0% pixels)'],
  ])('calls a ratio of %d "%s"', (ratio, text) => {
    expect(pictureVerdict(ratio).text).toBe(text);
  });

  it('compares what the loader decodes, and fails with "bad screenshot" when a picture cannot be loaded', async () => {
    const decoded = new Map<string, Pixels>([
      ['data:golden', picture(9216)],
      ['data:replayed', picture(9216, 300)],
    ]);
    const load = (address: string) => {
      const pixels = decoded.get(address);
      return pixels === undefined ? Promise.reject(new Error('cannot decode')) : Promise.resolve(pixels);
    };
    expect(await pictureCheck('data:golden', 'data:golden', load)).toEqual({ passed: true, text: '✓ image matches (0.0% pixels)' });
    expect(await pictureCheck('data:golden', 'data:replayed', load)).toEqual({
      passed: false,
      text: '✗ image differs (3.3% pixels)',
    });
    expect(await pictureCheck('data:golden', 'data:broken', load)).toEqual({ passed: false, text: '✗ bad screenshot' });
  });
});

/** A hundred pixels each off by 16 + 16 + 16 from grey. */
function sum48(): Uint8ClampedArray {
  const data = new Uint8ClampedArray(400);
  for (let i = 0; i < 100; i += 1) data.set([144, 112, 144, 255], i * 4);
  return data;
}
