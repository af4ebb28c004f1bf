import { describe, expect, it } from 'vitest';
import { MAX_MODEL_FILES, gatherModelFiles, mtlReferences, resolveReference } from './modelFiles';

const encoder = new TextEncoder();

/** A project of text files; records every path read, in order. */
function project(files: Record<string, string>) {
  const reads: string[] = [];
  const read = (path: string) => {
    reads.push(path);
    const text = files[path];
    return Promise.resolve(text === undefined ? null : encoder.encode(text));
  };
  return { read, reads };
}

async function gathered(path: string, files: Record<string, string>) {
  const { read, reads } = project(files);
  const result = await gatherModelFiles(path, read);
  return { names: result.map((file) => file.name), reads };
}

interface GatherCase {
  what: string;
  path: string;
  files: Record<string, string>;
  names: string[];
  reads: string[];
}

describe('gathering a model and the files it refers to', () => {
  it.each<GatherCase>([
    {
      what: 'a glTF whose buffers are all data: addresses reads only itself',
      path: 'robot.gltf',
      files: {
        'robot.gltf': JSON.stringify({
          buffers: [{ uri: 'data:application/octet-stream;base64,AAAA' }],
          images: [{ uri: 'data:image/png;base64,AA' }, { bufferView: 0 }],
        }),
      },
      names: ['robot.gltf'],
      reads: ['robot.gltf'],
    },
    {
      what: 'a glTF at the root does not climb out of the project',
      path: 'm.gltf',
      files: { 'm.gltf': JSON.stringify({ buffers: [{ uri: '../x.bin' }, { uri: 'ok.bin' }] }), 'ok.bin': 'b' },
      names: ['m.gltf', 'ok.bin'],
      reads: ['m.gltf', 'ok.bin'],
    },
    {
      what: 'references are URL-decoded and resolved from the model folder, named as written',
      path: 'public/models/car.gltf',
      files: {
        'public/models/car.gltf': JSON.stringify({
          buffers: [{ uri: 'bin/car%20body.bin' }, { uri: './../shared/./wheel.bin' }],
          images: [{ uri: 'paint.png' }, { uri: 'paint.png' }, { uri: 42 }],
        }),
        'public/models/bin/car body.bin': 'b',
        'public/shared/wheel.bin': 'w',
        'public/models/paint.png': 'p',
      },
      names: ['car.gltf', 'bin/car%20body.bin', './../shared/./wheel.bin', 'paint.png'],
      reads: ['public/models/car.gltf', 'public/models/bin/car body.bin', 'public/shared/wheel.bin', 'public/models/paint.png'],
    },
    {
      what: 'files that cannot be read are left out silently',
      path: 'a/m.gltf',
      files: { 'a/m.gltf': JSON.stringify({ buffers: [{ uri: 'gone.bin' }] }) },
      names: ['m.gltf'],
      reads: ['a/m.gltf', 'a/gone.bin'],
    },
    {
      what: 'an OBJ brings its material libraries and their pictures, options passed over',
      path: 'art/tree.obj',
      files: {
        'art/tree.obj': 'v 0 0 0\nmtllib   mats/tree leaves.mtl  \nmtllib mats/tree leaves.mtl\nmtllibx no.mtl\n',
        'art/mats/tree leaves.mtl':
          'newmtl a\nmap_Kd -s 1 1 1 -o 0 0 0 bark.png\nbump -bm 0.5 tex/bump.png\nnorm n.png\ndisp d.png\nmap_d -clamp on alpha.png\nKd 1 1 1\nrefl r.png\n',
        'art/mats/bark.png': 'p',
        'art/mats/tex/bump.png': 'p',
        'art/mats/n.png': 'p',
        'art/mats/alpha.png': 'p',
      },
      names: [
        'tree.obj',
        'mats/tree leaves.mtl',
        'mats/bark.png',
        'mats/tex/bump.png',
        'mats/n.png',
        'mats/alpha.png',
      ],
      reads: [
        'art/tree.obj',
        'art/mats/tree leaves.mtl',
        'art/mats/bark.png',
        'art/mats/tex/bump.png',
        'art/mats/n.png',
        'art/mats/d.png',
        'art/mats/alpha.png',
      ],
    },
    {
      what: 'a GLB refers to nothing',
      path: 'm.glb',
      files: { 'm.glb': 'glTF{"buffers":[{"uri":"x.bin"}]}', 'x.bin': 'b' },
      names: ['m.glb'],
      reads: ['m.glb'],
    },
  ])('$what', async ({ path, files, names, reads }) => {
    const result = await gathered(path, files);
    expect(result.names).toEqual(names);
    expect(result.reads).toEqual(reads);
  });

  it('stops at 64 files, the model included', async () => {
    const buffers = Array.from({ length: 100 }, (_, i) => ({ uri: `b${i}.bin` }));
    const files: Record<string, string> = { 'm.gltf': JSON.stringify({ buffers }) };
    for (let i = 0; i < 100; i++) files[`b${i}.bin`] = 'b';
    const result = await gathered('m.gltf', files);
    expect(result.names).toHaveLength(MAX_MODEL_FILES);
    expect(result.reads).toHaveLength(MAX_MODEL_FILES);
  });

  it('fails when the model itself cannot be read, and copes with a glTF that is not JSON', async () => {
    await expect(gathered('gone.stl', {})).rejects.toThrow('gone.stl could not be read');
    expect((await gathered('m.gltf', { 'm.gltf': '{not json' })).names).toEqual(['m.gltf']);
  });
});

describe('resolving a reference', () => {
  it.each([
    ['', 'x.bin', 'x.bin'],
    ['', '../x.bin', null],
    ['a/b/', '../../x.bin', 'x.bin'],
    ['a/b/', '../../../x.bin', null],
    ['a/', './/c/./x%2Fy.bin', 'a/c/x/y.bin'],
    ['a/', '%E0%A4%A', null],
    ['a/', '.', 'a'],
  ])('%j + %j → %j', (folder, reference, resolved) => {
    expect(resolveReference(folder, reference)).toBe(resolved);
  });

  it('prefixes a library folder onto its pictures as written', () => {
    expect(mtlReferences('map_Ka a.png\nmap_ b.png\n', '../lib/x.mtl')).toEqual(['../lib/a.png']);
  });
});
