import { describe, expect, it } from 'vitest';
import type { Asset } from '../../core/agent/api/projectTypes';
import { costLine } from '../header/costLine';
import { groupBySource, sourceHeading } from '../skills/skillGroups';
import { worldPrompt } from '../worlds/worldsControl';
import { assetGroups, hasThumbnail, kindCounts, previewKind } from './assetGroups';
import { assetSizeText, worldSizeText } from './sizeText';

const asset = (path: string, kind: Asset['kind'], bytes = 100, what?: string): Asset =>
  what === undefined ? { path, kind, bytes } : { path, kind, bytes, what };

describe('size texts', () => {
  it.each([
    [0, '1 KB', '0.0 MB'],
    [1, '1 KB', '0.0 MB'],
    [1535, '1 KB', '0.0 MB'],
    [1536, '2 KB', '0.0 MB'],
    [1_048_575, '1024 KB', '1.0 MB'],
    [1_048_576, '1.0 MB', '1.0 MB'],
    [5_505_024, '5.3 MB', '5.3 MB'],
    [10_485_759, '10.0 MB', '10.0 MB'],
    [10_485_760, '10 MB', '10 MB'],
    [27_787_264, '27 MB', '27 MB'],
  ])('%i bytes: asset %s, world %s', (bytes, forAsset, forWorld) => {
    expect(assetSizeText(bytes)).toBe(forAsset);
    expect(worldSizeText(bytes)).toBe(forWorld);
  });
});

describe('asset lists', () => {
  const assets = [
    asset('public/models/Robot.glb', 'model'),
    asset('public/images/sky.png', 'image'),
    asset('logo.svg', 'image'),
    asset('public/models/tree.obj', 'model'),
    asset('public/sound/wind.ogg', 'audio'),
  ];

  it('groups by folder in the order of each first asset', () => {
    expect(assetGroups(assets, null, '').map((group) => [group.folder, group.assets.map((a) => a.path)])).toEqual([
      ['public/models', ['public/models/Robot.glb', 'public/models/tree.obj']],
      ['public/images', ['public/images/sky.png']],
      ['.', ['logo.svg']],
      ['public/sound', ['public/sound/wind.ogg']],
    ]);
  });

  it('filters by kind and by a search that ignores case', () => {
    expect(assetGroups(assets, 'model', 'ROBOT').flatMap((group) => group.assets.map((a) => a.path))).toEqual([
      'public/models/Robot.glb',
    ]);
    expect(assetGroups(assets, 'video', '')).toEqual([]);
  });

  it('offers a filter for each kind present, in the fixed order', () => {
    expect(kindCounts([asset('a.mp4', 'video'), ...assets])).toEqual([
      { kind: 'model', label: 'Models', count: 2 },
      { kind: 'image', label: 'Images', count: 2 },
      { kind: 'audio', label: 'Sound', count: 1 },
      { kind: 'video', label: 'Video', count: 1 },
    ]);
  });

  it.each([
    [asset('a.png', 'image', 12_582_911), true, 'picture'],
    [asset('a.PNG', 'image', 10), true, 'picture'],
    [asset('a.png', 'image', 12_582_912), false, 'picture'],
    [asset('a.tga', 'image', 10), false, 'none'],
    [asset('a.glb', 'model'), false, 'model'],
    [asset('models/Robot.3MF', 'model'), false, 'model'],
    [asset('a.fbx', 'model'), false, 'none'],
    [asset('a.glb', 'image', 10), false, 'none'],
    [asset('a.wav', 'audio'), false, 'audio'],
    [asset('a.webm', 'video'), false, 'video'],
    [asset('a.uasset', 'engine', 10, 'Unreal asset'), false, 'engine'],
  ] as const)('%j: thumbnail %s, preview %s', (given, thumbnail, preview) => {
    expect(hasThumbnail(given)).toBe(thumbnail);
    expect(previewKind(given)).toBe(preview);
  });
});

describe('skills, worlds and cost', () => {
  it('groups skills by source in first-seen order under their headings', () => {
    const groups = groupBySource([
      { name: 'a', source: 'template' },
      { name: 'b', source: 'user' },
      { name: 'c', source: 'template' },
      { name: 'd', source: 'xr-kit' },
    ]);
    expect(groups.map((group) => [sourceHeading(group.source), group.skills.map((skill) => skill.name)])).toEqual([
      ['Comes with the template', ['a', 'c']],
      ['Yours', ['b']],
      ['From xr-kit', ['d']],
    ]);
  });

  it('asks for a world, and for an own splat to be checked', () => {
    expect(worldPrompt({ name: 'beach', own: false })).toBe(
      'Use the world "beach" (public/worlds/beach) as this app\'s world.',
    );
    expect(worldPrompt({ name: 'room', own: true })).toBe(
      'Use the world "room" (public/worlds/room) as this app\'s world. It is my own splat: check its size and ' +
        'where its floor is, and correct them in its world.json if they are off.',
    );
  });

  it('shows the cost once there is a run', () => {
    const total = { costUsd: 1.234, input: 0, output: 0 };
    expect(costLine({ total, runs: [] })).toBeNull();
    expect(costLine({ total, runs: [{}, {}] })).toBe('$1.23 · 2 runs');
    expect(costLine({ total, runs: 1 })).toBe('$1.23 · 1 runs');
  });
});
