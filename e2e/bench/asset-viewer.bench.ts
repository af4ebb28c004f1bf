// The 3D asset viewer with a model of about a million triangles in the real window: a wavy grid written as a
// GLB into a React XR project. Prints the time from choosing the model to its first drawn frame, and the size
// of the compiled viewer module (WebAssembly and its JavaScript loader, gzipped) as the host ships it.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { afterAll, beforeAll, it } from 'vitest';
import { Desktop } from '../harness/desktop.ts';
import { agentWithPackagesEnv } from '../harness/host.ts';
import { hostBinary, repoRoot, requireBuilt } from '../harness/paths.ts';
import { agentCall } from '../harness/page-commands.ts';
import { AppSession } from '../harness/session.ts';

const SIDE = Number(process.env.BENCH_GRID_SIDE ?? 708); // 708 × 708 quads: 1,002,528 triangles

/** A GLB of a SIDE × SIDE grid of quads, gently waved so that it is lit like a surface. */
function gridGlb(side: number): Buffer {
  const across = side + 1;
  const positions = new Float32Array(across * across * 3);
  for (let row = 0; row < across; row++) {
    for (let column = 0; column < across; column++) {
      const at = (row * across + column) * 3;
      positions[at] = column / side - 0.5;
      positions[at + 1] = 0.05 * Math.sin(column / 20) * Math.cos(row / 25);
      positions[at + 2] = row / side - 0.5;
    }
  }
  const indices = new Uint32Array(side * side * 6);
  let i = 0;
  for (let row = 0; row < side; row++) {
    for (let column = 0; column < side; column++) {
      const a = row * across + column;
      indices.set([a, a + across, a + 1, a + 1, a + across, a + across + 1], i);
      i += 6;
    }
  }
  const bin = Buffer.concat([Buffer.from(positions.buffer), Buffer.from(indices.buffer)]);
  const json = JSON.stringify({
    asset: { version: '2.0' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1 }] }],
    buffers: [{ byteLength: bin.length }],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: positions.byteLength },
      { buffer: 0, byteOffset: positions.byteLength, byteLength: indices.byteLength },
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: across * across, type: 'VEC3', min: [-0.5, -0.05, -0.5], max: [0.5, 0.05, 0.5] },
      { bufferView: 1, componentType: 5125, count: indices.length, type: 'SCALAR' },
    ],
  });
  const jsonChunk = Buffer.from(json.padEnd(Math.ceil(json.length / 4) * 4, ' '));
  const header = Buffer.alloc(12);
  header.write('glTF', 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + jsonChunk.length + 8 + bin.length, 8);
  const chunk = (type: number, data: Buffer) => {
    const head = Buffer.alloc(8);
    head.writeUInt32LE(data.length, 0);
    head.writeUInt32LE(type, 4);
    return Buffer.concat([head, data]);
  };
  return Buffer.concat([header, chunk(0x4e4f534a, jsonChunk), chunk(0x004e4942, bin)]);
}

/** Page-side: chooses the row of `name` and times until the summary line is up and a frame has been drawn. */
async function chooseAndTime(name: string): Promise<{ ms: number; summary: string }> {
  const row = [...document.querySelectorAll('button')].find((button) => button.textContent?.includes(name));
  if (row === undefined) throw new Error(`no row for ${name}`);
  const start = performance.now();
  row.click();
  const summary = await new Promise<string>((resolve, reject) => {
    const look = () => {
      const failed = document.querySelector('[role="alert"]')?.textContent;
      if (failed) reject(new Error(failed));
      const line = [...document.querySelectorAll('figure p')].map((p) => p.textContent ?? '').find((t) => t.includes('triangles'));
      if (line !== undefined) resolve(line);
      else requestAnimationFrame(look);
    };
    look();
  });
  // The model is drawn on the display frame after it loaded; the one after that has it on screen.
  await new Promise((resolve) => requestAnimationFrame(resolve));
  await new Promise((resolve) => requestAnimationFrame(resolve));
  return { ms: performance.now() - start, summary };
}

let desktop: Desktop;
let session: AppSession;

beforeAll(async () => {
  desktop = await Desktop.start();
  session = await AppSession.start({ binary: requireBuilt(hostBinary), desktop, env: agentWithPackagesEnv(desktop) });
  await session.waitForHtmlData('launch', 'left', 60_000);
});

afterAll(async () => {
  await session?.stop();
  await desktop?.stop();
});

it('shows a model of a million triangles', async () => {
  const created = (await session.run(agentCall, 'POST', '/projects', { name: 'Big mesh', template: 'react-xr-developer' })) as {
    id: string;
  };
  const projects = join(desktop.home.home, 'projects');
  const folder = join(projects, readdirSync(projects)[0] ?? '');
  mkdirSync(join(folder, 'public', 'bench'), { recursive: true });
  const glb = gridGlb(SIDE);
  writeFileSync(join(folder, 'public', 'bench', 'million.glb'), glb);

  await session.browser.url(`app://localhost/projects/${created.id}`);
  await session.waitForHtmlData('launch', 'left', 60_000);
  const tab = session.browser.$('button[role="tab"]=Assets');
  await tab.waitForClickable({ timeout: 60_000 });
  await tab.click();
  await session.browser.$('input[aria-label="Find an asset"]').setValue('million');
  await session.browser.$('button*=million.glb').waitForClickable({ timeout: 30_000 });

  const { ms, summary } = (await session.run(chooseAndTime, 'million.glb')) as { ms: number; summary: string };

  const shipped = join(repoRoot, 'client', 'dist', 'asset-viewer');
  const gzipped = readdirSync(shipped)
    .map((file) => gzipSync(readFileSync(join(shipped, file)), { level: 9 }).length)
    .reduce((sum, bytes) => sum + bytes, 0);
  console.log(
    [
      `asset viewer: ${(glb.length / 1e6).toFixed(1)} MB GLB, ${summary}`,
      `  choose to first frame (gather, load, first frame): ${ms.toFixed(0)} ms`,
      `  three.js GLTFLoader on the same file: not measured here`,
      `  viewer module as shipped: ${(gzipped / 1024).toFixed(0)} KB gzipped (wasm and loader)`,
    ].join('\n'),
  );
});
