// The workspace with a large project in the real window: a React XR project grown to 2,000 more files, whose
// App.jsx has 10,000 lines. Prints how long the workspace takes to open, the frame time while the file list
// scrolls, and the time from a typed key to the next frame in the long file and in a short one.
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, it } from 'vitest';
import { Desktop } from '../harness/desktop.ts';
import { agentHomeEnv } from '../harness/host.ts';
import { hostBinary, requireBuilt } from '../harness/paths.ts';
import { AppSession } from '../harness/session.ts';
import { waitFor } from '../harness/wait.ts';

const FOLDERS = 40;
const FILES_PER_FOLDER = 50;
const LINES = 10_000;
const KEYS = Number(process.env.BENCH_KEYS ?? 60);

/** Page-side: calls the agent service with the token the host holds. */
async function agentCall(method: string, path: string, body?: unknown): Promise<unknown> {
  const info = (await window.__TESSARY__.invoke('sidecar_info')) as { port: number; token: string };
  const reply = await fetch(`http://127.0.0.1:${info.port}${path}`, {
    method,
    headers: { authorization: `Bearer ${info.token}`, 'content-type': 'application/json' },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
  return reply.json();
}

/** Page-side: types `count` letters into the focused editor, each followed by a frame; times per key. */
async function typeAndTime(count: number): Promise<number[]> {
  const times: number[] = [];
  for (let i = 0; i < count; i++) {
    const start = performance.now();
    document.execCommand('insertText', false, 'a');
    await new Promise((resolve) => requestAnimationFrame(resolve));
    times.push(performance.now() - start);
  }
  return times;
}

/** Page-side: scrolls the file list by `step` pixels `count` times, one frame each; times per frame. */
async function scrollAndTime(count: number, step: number): Promise<number[]> {
  const list = document.querySelector('[role=listbox]') as HTMLElement;
  const times: number[] = [];
  for (let i = 1; i <= count; i++) {
    const start = performance.now();
    list.scrollTop = i * step;
    await new Promise((resolve) => requestAnimationFrame(resolve));
    times.push(performance.now() - start);
  }
  return times;
}

function summary(times: number[]): string {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (share: number) => (sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))] ?? 0).toFixed(1);
  return `median ${at(0.5)} ms, p90 ${at(0.9)} ms, longest ${at(1)} ms`;
}

let desktop: Desktop;
let session: AppSession;

beforeAll(async () => {
  desktop = await Desktop.start();
  session = await AppSession.start({
    binary: requireBuilt(hostBinary),
    desktop,
    env: { ...agentHomeEnv(desktop), npm_config_offline: 'true' },
  });
  await session.waitForHtmlData('launch', 'left', 60_000);
});

afterAll(async () => {
  await session?.stop();
  await desktop?.stop();
});

it('a project of 2,000 files with a 10,000-line file', async () => {
  const created = (await session.run(agentCall, 'POST', '/projects', {
    name: 'Big garden',
    template: 'react-xr-developer',
  })) as { id: string };
  const projects = join(desktop.home.home, 'projects');
  const folder = join(projects, readdirSync(projects)[0] ?? '');
  for (let d = 0; d < FOLDERS; d++) {
    mkdirSync(join(folder, 'src', 'plants', `bed${d}`), { recursive: true });
    for (let f = 0; f < FILES_PER_FOLDER; f++) {
      writeFileSync(join(folder, 'src', 'plants', `bed${d}`, `plant${f}.js`), `export const height = ${f};\n`);
    }
  }
  const lines = Array.from({ length: LINES }, (_, i) => `export const plant${i} = { height: ${i}.5, name: 'plant ${i}' };`);
  writeFileSync(join(folder, 'src', 'App.jsx'), `${lines.join('\n')}\n`);

  const opening = Date.now();
  await session.browser.url(`app://localhost/projects/${created.id}`);
  await waitFor(
    () => session.run(() => document.querySelector('.cm-content')?.textContent?.includes('plant0 =') || undefined),
    { what: 'the long App.jsx in the editor', timeoutMs: 120_000 },
  );
  const openMs = Date.now() - opening;
  await session.waitForHtmlData('launch', 'left', 60_000);
  const rows = await session.run(() => document.querySelectorAll('[role=option]').length);
  const listed = await session.run(
    () => Math.round((document.querySelector('[role=listbox]') as HTMLElement).scrollHeight / 24),
  );

  const scrolling = await session.run(scrollAndTime, 60, 800);

  await session.browser.$('.cm-line').click();
  const longFile = await session.run(typeAndTime, KEYS);

  await session.run(async () => {
    (document.querySelector('[role=listbox]') as HTMLElement).scrollTop = 0;
    await new Promise((resolve) => requestAnimationFrame(resolve));
    await new Promise((resolve) => requestAnimationFrame(resolve));
    ([...document.querySelectorAll('[role=option]')].find((row) => row.textContent === 'index.html') as HTMLElement)?.click();
  });
  await waitFor(
    () => session.run(() => document.querySelector('[data-testid="editor-path"]')?.textContent === 'index.html' || undefined),
    { what: 'index.html in the editor' },
  );
  await session.browser.$('.cm-line').click();
  const shortFile = await session.run(typeAndTime, KEYS);

  console.log(
    [
      `workspace: ${listed} files listed, ${rows} rows in the page`,
      `  open to the long file shown: ${openMs} ms`,
      `  file list scrolling, frame: ${summary(scrolling)}`,
      `  key to frame, ${LINES}-line file: ${summary(longFile)}`,
      `  key to frame, index.html: ${summary(shortFile)}`,
    ].join('\n'),
  );
});
