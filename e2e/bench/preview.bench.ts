// The live preview's scene tree with a scene of 2,000 objects, in the real window with the real agent service.
// The project is a real Vite project made from the React XR template, its packages installed from the build's
// npm cache; its page answers the workspace's `tessary-xr` messages with the garden of garden-scene.ts (nested
// four levels, names and source locations like a real project's) instead of drawing a three.js scene, so the
// figures are the workspace's own and not the software renderer's.
//
// Printed, not asserted:
// - opening the tree: from the Scene button to the first frame with rows in it (the reply's round trip included);
// - the tree open on an unchanged scene for 10 s: the `tree` replies that came, the renders of the tree component
//   (counted through the React fiber of its element: each render makes new hook state), the changes to its DOM,
//   the frames, the longest frame and the frames over 50 ms (and how many of those had a reply in them), and the
//   time the workspace's message listeners spent on each reply (decoding it and comparing it with the held one);
// - typing a filter of 5 characters: from each keystroke to the first frame whose rows are the ones the filter
//   keeps (their total height and the first rows' names and levels), p50/p90 and the median per keystroke;
// - scrolling the full tree: the frame times, and the time the tree's scroll listeners take (the virtualiser
//   drawing the rows that come into view);
// - one object renamed in the page: to the frame that shows the new name, in all (the next poll included) and
//   from the reply that carried it.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, it } from 'vitest';
import { Desktop } from '../harness/desktop.ts';
import { agentWithPackagesEnv } from '../harness/host.ts';
import { agentCall } from '../harness/page-commands.ts';
import { agentBinary, hostBinary, requireBuilt } from '../harness/paths.ts';
import { AppSession } from '../harness/session.ts';
import { waitFor } from '../harness/wait.ts';
import { expectedRows, GARDEN_SIZE, gardenScene } from './garden-scene.ts';

const IDLE_SECONDS = Number(process.env.BENCH_IDLE_SECONDS ?? 10);
const OPENS = Number(process.env.BENCH_OPENS ?? 5);
const FILTER = process.env.BENCH_FILTER ?? 'tulip';
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 4);
const RENAMES = Number(process.env.BENCH_RENAMES ?? 5);
const LONG_FRAME_MS = 50;

// The page of the project: answers `tree` with the garden, and takes renames from the bench. It says `ready` as
// the template's bridge does, which tells the bench that the page runs.
const INDEX_HTML = `<!doctype html>
<html lang="en">
  <head><meta charset="UTF-8" /><title>Garden of ${GARDEN_SIZE}</title><link rel="icon" href="data:," /></head>
  <body>
    <p>A garden of ${GARDEN_SIZE} objects.</p>
    <script type="module">
      import { gardenScene } from '/garden-scene.ts'
      const nodes = gardenScene()
      const post = (message) => window.parent.postMessage({ type: 'tessary-xr', ...message }, '*')
      window.addEventListener('message', (event) => {
        if (event.source !== window.parent || !event.data) return
        const message = event.data
        if (message.type === 'tessary-xr' && message.op === 'tree') post({ op: 'tree', nodes })
        if (message.type === 'garden-bench' && message.op === 'rename') {
          const node = nodes.find((candidate) => candidate.id === message.id)
          if (node) node.name = message.name
        }
      })
      post({ op: 'ready', device: 'quest3' })
    </script>
  </body>
</html>
`;

// Without the template's preview plugin: its bridge would answer `tree` as well, with the empty scene of a page
// that draws nothing.
const VITE_CONFIG = `import { defineConfig } from 'vite'

export default defineConfig({})
`;

interface Probe {
  renders: number | null;
  replies: number;
  mutations: number;
  frames: number[];
  /** Per reply, the time the workspace's own listeners took over it. */
  handling: number[];
  /** Frames over 50 ms in which a reply came. */
  longWithReply: number;
}

/**
 * Page-side: starts (once) counting `tree` replies, renders of the scene tree component and changes to its DOM,
 * and from now on records the time between frames. Returns what it counted so far, frames reset.
 */
function startProbe(): Probe {
  type Fiber = { type: unknown; return: Fiber | null; alternate: Fiber | null; memoizedState: unknown };
  const w = window as unknown as { __previewBench?: Record<string, unknown> };
  if (w.__previewBench === undefined) {
    const probe = {
      renders: 0 as number | null,
      replies: 0,
      mutations: 0,
      frames: [] as number[],
      handling: [] as number[],
      longWithReply: 0,
      replyAt: 0,
      replyInFrame: false,
      last: performance.now(),
      host: null as Element | null,
      fiber: null as Fiber | null,
      instrumented: new WeakSet<object>(),
      seen: new WeakSet<object>(),
      observer: new MutationObserver((records) => {
        probe.mutations += records.length;
      }),
    };
    w.__previewBench = probe;
    const isReply = (event: MessageEvent) => {
      const data = event.data as { type?: string; op?: string } | null;
      return data?.type === 'tessary-xr' && data.op === 'tree';
    };
    // Capturing listeners at the window run before the workspace's; this one, added after the workspace's, after.
    window.addEventListener(
      'message',
      (event) => {
        if (!isReply(event)) return;
        probe.replies += 1;
        probe.replyAt = performance.now();
        probe.replyInFrame = true;
      },
      true,
    );
    window.addEventListener('message', (event) => {
      if (isReply(event)) probe.handling.push(performance.now() - probe.replyAt);
    });
    // A function component's render starts its hook list afresh: every new list on one of the component's two
    // fibers is one render. Bail-outs copy the list it already has.
    const instrument = (fiber: Fiber | null, counting: boolean) => {
      if (fiber === null || probe.instrumented.has(fiber)) return;
      probe.instrumented.add(fiber);
      let state = fiber.memoizedState;
      const note = (value: unknown, count: boolean) => {
        if (typeof value !== 'object' || value === null || probe.seen.has(value)) return;
        probe.seen.add(value);
        if (count && probe.renders !== null) probe.renders += 1;
      };
      note(state, counting);
      Object.defineProperty(fiber, 'memoizedState', {
        configurable: true,
        enumerable: true,
        get: () => state,
        set: (value: unknown) => {
          state = value;
          note(value, true);
        },
      });
    };
    const look = (now: number) => {
      probe.frames.push(now - probe.last);
      if (now - probe.last > 50 && probe.replyInFrame) probe.longWithReply += 1;
      probe.replyInFrame = false;
      probe.last = now;
      const host = document.querySelector('[data-testid="scene-tree"]');
      if (host !== probe.host) {
        probe.host = host;
        probe.fiber = null;
        probe.observer.disconnect();
        if (host !== null) {
          probe.observer.observe(host, { subtree: true, childList: true, attributes: true, characterData: true });
          const key = Object.keys(host).find((name) => name.startsWith('__reactFiber$'));
          let fiber = key === undefined ? null : ((host as unknown as Record<string, Fiber>)[key]?.return ?? null);
          while (fiber !== null && typeof fiber.type !== 'function') fiber = fiber.return;
          if (fiber === null) probe.renders = null;
          probe.fiber = fiber;
          instrument(fiber, false);
          instrument(fiber?.alternate ?? null, false);
        }
      }
      // A fiber's second copy appears with its second render, which is counted when it is first seen.
      if (probe.fiber !== null) instrument(probe.fiber.alternate, true);
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }
  const probe = w.__previewBench as unknown as Probe;
  probe.frames = [];
  probe.handling = [];
  probe.longWithReply = 0;
  return { renders: probe.renders, replies: probe.replies, mutations: probe.mutations, frames: [], handling: [], longWithReply: 0 };
}

/** Page-side: what the probe counted so far, with the frames since the last start. */
function readProbe(): Probe {
  const probe = (window as unknown as { __previewBench: Probe }).__previewBench;
  const { renders, replies, mutations, longWithReply } = probe;
  return { renders, replies, mutations, frames: probe.frames.slice(1), handling: [...probe.handling], longWithReply };
}

/** Page-side: closes the scene tree if it is open, then times the Scene button to the first frame with rows. */
async function openTree(): Promise<number> {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const button = [...document.querySelectorAll('[role="toolbar"][aria-label="Preview"] button')].find((candidate) =>
    candidate.textContent?.includes('Scene'),
  ) as HTMLButtonElement | undefined;
  if (button === undefined) throw new Error('no Scene button in the preview toolbar');
  if (button.getAttribute('aria-pressed') === 'true') {
    button.click();
    while (document.querySelector('[data-testid="scene-tree"]') !== null) await frame();
    await frame();
  }
  const start = performance.now();
  button.click();
  while (document.querySelector('[role="treeitem"]') === null) {
    if (performance.now() - start > 60_000) throw new Error('the scene tree showed no rows within a minute');
    await frame();
  }
  return performance.now() - start;
}

/**
 * Page-side: sets the filter field to `text` as typing does, and resolves with the time until a frame shows
 * `count` rows of `rowPx` and the first rows named and levelled as `first`.
 */
async function filterTo(text: string, count: number, rowPx: number, first: { name: string; depth: number }[]): Promise<number> {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const input = document.querySelector<HTMLInputElement>('input[aria-label="Filter objects"]');
  if (input === null) throw new Error('no filter field');
  const shows = () => {
    const tree = document.querySelector('[role="tree"]');
    const inner = tree?.firstElementChild as HTMLElement | null | undefined;
    if (inner === null || inner === undefined || Math.round(inner.getBoundingClientRect().height) !== count * rowPx) return false;
    const rows = [...tree!.querySelectorAll('[role="treeitem"]')].slice(0, first.length);
    return (
      rows.length === first.length &&
      rows.every((row, i) => row.getAttribute('aria-level') === String(first[i]!.depth + 1) && row.children[1]?.textContent === first[i]!.name)
    );
  };
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
  const start = performance.now();
  setter?.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  for (;;) {
    await frame();
    if (shows()) return performance.now() - start;
    if (performance.now() - start > 30_000) throw new Error(`the rows for the filter "${text}" did not show within 30 s`);
  }
}

/**
 * Page-side: scrolls the tree by `step` pixels `count` times, one frame each; times per frame, and the time the
 * tree's own scroll listeners took (a capturing listener on the document runs before them, one added to the tree
 * now after them).
 */
async function scrollTree(count: number, step: number): Promise<{ frames: number[]; listeners: number[] }> {
  const tree = document.querySelector('[role="tree"]') as HTMLElement;
  const frames: number[] = [];
  const listeners: number[] = [];
  let scrollAt = 0;
  const first = () => {
    scrollAt = performance.now();
  };
  const last = () => listeners.push(performance.now() - scrollAt);
  document.addEventListener('scroll', first, true);
  tree.addEventListener('scroll', last);
  for (let i = 1; i <= count; i++) {
    const start = performance.now();
    tree.scrollTop = i * step;
    await new Promise((resolve) => requestAnimationFrame(resolve));
    frames.push(performance.now() - start);
  }
  document.removeEventListener('scroll', first, true);
  tree.removeEventListener('scroll', last);
  tree.scrollTop = 0;
  await new Promise((resolve) => requestAnimationFrame(resolve));
  return { frames, listeners };
}

/**
 * Page-side: renames a node in the page and resolves with the time until a frame shows a row of that name, in
 * all and since the `tree` reply that carried the name arrived.
 */
async function renameAndWait(id: string, name: string): Promise<{ total: number; fromReply: number }> {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const target = document.querySelector<HTMLIFrameElement>('iframe[title="preview"]')?.contentWindow;
  if (!target) throw new Error('no preview frame');
  let replyAt = 0;
  const listen = (event: MessageEvent) => {
    const data = event.data as { type?: string; op?: string; nodes?: { name: string }[] } | null;
    if (replyAt === 0 && data?.type === 'tessary-xr' && data.op === 'tree' && data.nodes?.some((node) => node.name === name)) {
      replyAt = performance.now();
    }
  };
  window.addEventListener('message', listen, true);
  const start = performance.now();
  target.postMessage({ type: 'garden-bench', op: 'rename', id, name }, '*');
  try {
    for (;;) {
      await frame();
      const rows = [...document.querySelectorAll('[role="treeitem"]')];
      if (rows.some((row) => row.children[1]?.textContent === name)) {
        const now = performance.now();
        return { total: now - start, fromReply: now - replyAt };
      }
      if (performance.now() - start > 30_000) throw new Error(`the row renamed "${name}" did not show within 30 s`);
    }
  } finally {
    window.removeEventListener('message', listen, true);
  }
}

const sorted = (values: number[]) => [...values].sort((a, b) => a - b);
const at = (values: number[], share: number) => sorted(values)[Math.min(values.length - 1, Math.floor(share * values.length))] ?? NaN;
const ms = (value: number) => `${value.toFixed(1)} ms`;
const frameSummary = (frames: number[]) =>
  `${frames.length} frames, median ${ms(at(frames, 0.5))}, p90 ${ms(at(frames, 0.9))}, longest ${ms(Math.max(...frames))}, ` +
  `over ${LONG_FRAME_MS} ms: ${frames.filter((frame) => frame > LONG_FRAME_MS).length}`;

let desktop: Desktop;
let session: AppSession;

beforeAll(async () => {
  requireBuilt(agentBinary);
  desktop = await Desktop.start();
  session = await AppSession.start({
    binary: requireBuilt(hostBinary),
    desktop,
    env: agentWithPackagesEnv(desktop),
  });
  await session.waitForHtmlData('launch', 'left', 60_000);
});

afterAll(async () => {
  await session?.stop();
  await desktop?.stop();
});

it(`the scene tree of a ${GARDEN_SIZE}-object scene`, async () => {
  const created = (await session.run(agentCall, 'POST', '/projects', { name: 'Garden', template: 'react-xr-developer' })) as {
    id: string;
  };
  const projects = join(desktop.home.home, 'projects');
  const folder = join(projects, readdirSync(projects)[0] ?? '');
  const here = dirname(fileURLToPath(import.meta.url));
  writeFileSync(join(folder, 'garden-scene.ts'), readFileSync(join(here, 'garden-scene.ts'), 'utf8'));
  writeFileSync(join(folder, 'index.html'), INDEX_HTML);
  writeFileSync(join(folder, 'vite.config.js'), VITE_CONFIG);

  await session.browser.url(`app://localhost/projects/${created.id}`);
  await session.waitForHtmlData('launch', 'left', 60_000);
  // The packages install from the build's npm cache; the button waits for them.
  const preview = session.browser.$('button=Preview');
  await preview.waitForClickable({ timeout: 300_000 });
  await preview.click();
  await waitFor(() => session.run(() => document.querySelector('select[aria-label="Headset"]') !== null || undefined), {
    what: 'the garden page answering in the preview',
    timeoutMs: 120_000,
  });

  const nodes = gardenScene();
  const all = expectedRows(nodes, '');
  await session.run(startProbe);
  const opens: number[] = [];
  for (let round = 0; round < OPENS; round += 1) opens.push(await session.run(openTree));
  const rowPx = await session.run(
    (rows: number) => Math.round((document.querySelector('[role="tree"]')?.firstElementChild as HTMLElement).getBoundingClientRect().height / rows),
    all.length,
  );
  const shownRows = await session.run(() => document.querySelectorAll('[role="treeitem"]').length);

  // The scene stands still: the tree keeps polling, and should draw nothing.
  const before = await session.run(startProbe);
  await new Promise((resolve) => setTimeout(resolve, IDLE_SECONDS * 1000));
  const idle = await session.run(readProbe);

  // Typing the filter, one character a keystroke, then clearing it, in rounds.
  const keys: number[][] = Array.from({ length: FILTER.length }, () => []);
  const filterStart = await session.run(readProbe);
  for (let round = 0; round < ROUNDS; round += 1) {
    for (let n = 1; n <= FILTER.length; n += 1) {
      const text = FILTER.slice(0, n);
      const rows = expectedRows(nodes, text);
      keys[n - 1]!.push(await session.run(filterTo, text, rows.length, rowPx, rows.slice(0, 5)));
    }
    await session.run(filterTo, '', all.length, rowPx, all.slice(0, 5));
  }
  const filterEnd = await session.run(readProbe);
  const keyTimes = keys.flat();
  const filteredRows = FILTER.split('').map((_, i) => expectedRows(nodes, FILTER.slice(0, i + 1)).length);

  const scrolling = await session.run(scrollTree, 120, 300);

  // One object renamed in the page, a bed near the top so that its row is drawn.
  const bed = nodes.find((node) => node.name === 'Bed 1')!;
  const renames: { total: number; fromReply: number }[] = [];
  const renameStart = await session.run(readProbe);
  for (let round = 1; round <= RENAMES; round += 1) renames.push(await session.run(renameAndWait, bed.id, `Bed 1 (raised ${round})`));
  const renameEnd = await session.run(readProbe);

  const renders = (from: Probe, to: Probe) => (from.renders === null || to.renders === null ? 'n/a' : String(to.renders - from.renders));
  console.log(
    [
      `preview scene tree: ${nodes.length} objects, ${all.length} rows (rig hidden), ${shownRows} drawn, ${rowPx} px a row`,
      `  opening the tree to the first rows: median ${ms(at(opens, 0.5))} (${opens.map((value) => value.toFixed(0)).join(', ')})`,
      `  unchanged scene, ${IDLE_SECONDS} s: ${idle.replies - before.replies} replies, ${renders(before, idle)} renders of the tree, ` +
        `${idle.mutations - before.mutations} DOM changes`,
      `    ${frameSummary(idle.frames)} (${idle.longWithReply} of them with a reply in them)`,
      `    the workspace's listeners per reply: median ${ms(at(idle.handling, 0.5))}, longest ${ms(Math.max(...idle.handling))}`,
      `  filter "${FILTER}" (rows ${filteredRows.join(' → ')}), ${ROUNDS} rounds: key to rows p50 ${ms(at(keyTimes, 0.5))}, ` +
        `p90 ${ms(at(keyTimes, 0.9))}, longest ${ms(Math.max(...keyTimes))}; ${renders(filterStart, filterEnd)} renders`,
      `    median per key: ${keys.map((times, i) => `${FILTER.slice(0, i + 1)} ${ms(at(times, 0.5))}`).join(', ')}`,
      `  scrolling the full tree, frame: median ${ms(at(scrolling.frames, 0.5))}, p90 ${ms(at(scrolling.frames, 0.9))}, ` +
        `longest ${ms(Math.max(...scrolling.frames))}; the tree's scroll listeners: median ${ms(at(scrolling.listeners, 0.5))}, ` +
        `longest ${ms(Math.max(...scrolling.listeners))}`,
      `  a rename to the row shown: median ${ms(at(renames.map((r) => r.total), 0.5))} in all (the next poll included), ` +
        `${ms(at(renames.map((r) => r.fromReply), 0.5))} from the reply; ${renders(renameStart, renameEnd)} renders for ${RENAMES} renames`,
    ].join('\n'),
  );
});
