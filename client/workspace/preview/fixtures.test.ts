import { describe, expect, it } from 'vitest';
import type { SceneNode } from './frameMessages';
import { fixtureDocument, fixtureEntries, fixturePath, readFixture, roomLabel, savedStatus } from './fixtures';

const NOW = new Date('2026-03-04T05:06:07.089Z');
const SCENE: SceneNode[] = [
  { id: 'a', parent: null, name: 'cube', type: 'Mesh', visible: true, rig: false, position: [0, 1, 0], color: '#ff0000' },
  { id: 'b', parent: 'a', name: '', type: 'Group', visible: true, rig: false, position: [0, 1, 0] },
];
const IWER = { frames: [[0, {}], [16, {}]], schemaVersion: 1 };

describe('saving a recording', () => {
  it('writes the document with its fields in the stored order, compactly', () => {
    const fixture = fixtureDocument(
      {
        op: 'recording',
        recording: IWER,
        device: 'glasses',
        frames: 2,
        mode: 'immersive-ar',
        room: 'music_room',
        screenshot: 'data:image/jpeg;base64,AAA',
        scene: SCENE,
      },
      NOW,
    );
    const text = JSON.stringify(fixture);
    expect(Object.keys(JSON.parse(text) as object)).toEqual([
      'format',
      'version',
      'device',
      'recordedAt',
      'frames',
      'mode',
      'room',
      'golden',
      'scene',
      'iwer',
    ]);
    expect(text).not.toContain('\n');
    expect(fixture).toMatchObject({
      format: 'tessary.xrrec',
      version: 1,
      device: 'metaVRGlasses',
      recordedAt: '2026-03-04T05:06:07.089Z',
      golden: 'data:image/jpeg;base64,AAA',
      iwer: IWER,
    });
    expect(savedStatus('tests/xr/x.xrrec.json', fixture)).toBe(
      'saved tests/xr/x.xrrec.json (2 frames, golden image, 2 scene objects)',
    );
  });

  it.each<[string, Record<string, unknown>, string, string]>([
    ['nothing but the recording', {}, 'metaQuest3', 'saved p (? frames)'],
    ['an unknown device', { device: 'vive', frames: 0 }, 'metaQuest3', 'saved p (0 frames)'],
    ['an empty scene', { device: 'quest3', frames: 5, scene: [] }, 'metaQuest3', 'saved p (5 frames, 0 scene objects)'],
  ])('with %s', (_name, fields, device, status) => {
    const fixture = fixtureDocument({ op: 'recording', recording: IWER, ...fields }, NOW);
    expect(fixture).toMatchObject({ device, mode: null, room: null, golden: null });
    expect(savedStatus('p', fixture)).toBe(status);
  });

  it('names the file after the UTC time with file-name safe separators', () => {
    expect(fixturePath(NOW)).toBe('tests/xr/2026-03-04T05-06-07-089Z.xrrec.json');
  });
});

describe('the fixture menu', () => {
  it('lists the fixtures without their folder', () => {
    const files = ['src/App.jsx', 'tests/xr/a.xrrec.json', 'tests/xr/deep/b.xrrec.json', 'tests/a.xrrec.json', 'tests/xr/c.json'];
    expect(fixtureEntries(files)).toEqual(['a.xrrec.json', 'deep/b.xrrec.json']);
    expect(fixtureEntries(undefined)).toEqual([]);
  });

  it('reads rooms with their first underscore as a blank', () => {
    expect(['living_room', 'office_large', 'a_b_c'].map(roomLabel)).toEqual(['living room', 'office large', 'a b_c']);
  });
});

describe('reading a fixture to replay', () => {
  const empty =
    'a.xrrec.json is an empty recording (nothing was captured). Delete the file, or record it again after entering AR/VR.';
  it.each<[string, unknown, unknown]>([
    [
      'a full fixture',
      { format: 'tessary.xrrec', version: 1, mode: 'immersive-ar', room: 'office_small', golden: 'data:g', scene: SCENE, iwer: IWER },
      { recording: IWER, options: { mode: 'immersive-ar', room: 'office_small' }, golden: 'data:g', scene: SCENE },
    ],
    [
      'a fixture saved without mode, room, picture or scene',
      { format: 'tessary.xrrec', version: 1, mode: null, room: null, golden: null, scene: null, iwer: IWER },
      { recording: IWER, options: {}, golden: null, scene: null },
    ],
    ['a bare recording', IWER, { recording: IWER, options: {}, golden: null, scene: null }],
    ['a fixture with no frames', { iwer: { frames: [] }, scene: SCENE }, { refused: empty }],
    ['a fixture whose frames are not a list', { iwer: { frames: 3 } }, { refused: empty }],
    ['a bare recording with no frames', { schemaVersion: 1 }, { refused: empty }],
  ])('%s', (_name, document, plan) => {
    expect(readFixture('a.xrrec.json', JSON.stringify(document))).toEqual(plan);
  });

  it('refuses a file that is not JSON with its name', () => {
    expect(readFixture('a.xrrec.json', '{ not json')).toEqual({ refused: 'a.xrrec.json is not a fixture (it is not JSON).' });
  });
});
