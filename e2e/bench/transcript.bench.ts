// Transcript benchmark in the real window: a run streaming 2,000 events a second for ten seconds (every frame
// measured while it streams), then a finished run of 10,000 events opened from the run history (time until
// its last row is on screen). The agent service is played by run-agent.cjs.
import { chmodSync, linkSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { Desktop } from '../harness/desktop.ts';
import { hostBinary, requireBuilt } from '../harness/paths.ts';
import { AppSession } from '../harness/session.ts';
import { waitFor } from '../harness/wait.ts';

const RATE = Number(process.env.BENCH_RATE ?? 2000);
const SECONDS = Number(process.env.BENCH_SECONDS ?? 10);
const LONG = Number(process.env.BENCH_LONG ?? 10000);
const OPENS = Number(process.env.BENCH_OPENS ?? 3);
const LONG_FRAME_MS = 50;

/** Page-side: records the time between animation frames until stopped. */
function startFrameProbe(): void {
  const probe = { last: performance.now(), frames: [] as number[], on: true };
  (window as unknown as { __frames: typeof probe }).__frames = probe;
  const tick = (now: number) => {
    probe.frames.push(now - probe.last);
    probe.last = now;
    if (probe.on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

function stopFrameProbe(): number[] {
  const probe = (window as unknown as { __frames: { on: boolean; frames: number[] } }).__frames;
  probe.on = false;
  return probe.frames;
}

/** Page-side: chooses a run in the history menu and resolves with the time until its last row is painted. */
function openFromHistory(runId: string, lastSeq: number): Promise<number> {
  const select = document.querySelector<HTMLSelectElement>('select[aria-label="Run history"]');
  if (select === null) throw new Error('no run history menu');
  const started = performance.now();
  const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')?.set;
  setter?.call(select, runId);
  select.dispatchEvent(new Event('change', { bubbles: true }));
  return new Promise((resolve, reject) => {
    const check = () => {
      if (document.querySelector(`[data-testid="transcript"] [data-seq="${lastSeq}"]`) !== null) {
        requestAnimationFrame(() => resolve(performance.now() - started));
      } else if (performance.now() - started > 20_000) {
        const list = document.querySelector('[data-testid="transcript"]');
        const seqs = [...document.querySelectorAll('[data-testid="transcript"] [data-seq]')].map((row) => row.getAttribute('data-seq'));
        reject(new Error(`row ${lastSeq} never showed: scrollTop ${list?.scrollTop} of ${list?.scrollHeight}, rows ${seqs.join(',')}`));
      } else {
        requestAnimationFrame(check);
      }
    };
    check();
  });
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
const percentile = (values: number[], p: number) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))] ?? NaN;

describe('transcript benchmark', () => {
  let desktop: Desktop;
  let session: AppSession;

  beforeAll(async () => {
    desktop = await Desktop.start();
    // A bundle of the real host with the benchmark's agent beside it.
    const bundle = join(desktop.home.root, 'bundle');
    mkdirSync(join(bundle, 'templates'), { recursive: true });
    linkSync(requireBuilt(hostBinary), join(bundle, 'tessary'));
    const agentSource = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'run-agent.cjs'), 'utf8');
    writeFileSync(join(bundle, 'tessary-agent'), `#!${process.execPath}\n${agentSource}`);
    chmodSync(join(bundle, 'tessary-agent'), 0o755);
    session = await AppSession.start({
      binary: join(bundle, 'tessary'),
      desktop,
      env: { BENCH_RATE: String(RATE), BENCH_SECONDS: String(SECONDS), BENCH_LONG: String(LONG) },
    });
    await session.waitForHtmlData('launch', 'left', 60_000);
  });

  afterAll(async () => {
    await session?.stop();
    await desktop?.stop();
  });

  it(`streams ${RATE} events a second for ${SECONDS} s and opens a run of ${LONG} events`, async () => {
    await session.browser.url('app://localhost/projects/bench');
    await session.waitInPage(() => document.querySelector('[data-testid="transcript"]') !== null, 'the run panel');
    await session.run(startFrameProbe);
    const total = RATE * SECONDS;
    await waitFor(
      () => session.run(() => document.querySelector('[data-testid="run-status"]')?.textContent?.startsWith('completed') === true),
      { what: 'the burst to end', timeoutMs: (SECONDS + 60) * 1000, intervalMs: 250 },
    ).catch(async (error: unknown) => {
      const seen = await session.run(() => ({
        status: document.querySelector('[data-testid="run-status"]')?.textContent,
        rows: document.querySelectorAll('[data-testid="transcript"] [data-seq]').length,
      }));
      if (process.env.BENCH_SHOT) await session.browser.saveScreenshot(process.env.BENCH_SHOT);
      throw new Error(`${String(error)}: ${JSON.stringify(seen)}\n${session.diagnostics()}`);
    });
    const frames = (await session.run(stopFrameProbe)).slice(1);
    const shown = await session.run(() => document.querySelectorAll('[data-testid="transcript"] [data-seq]').length);

    // The rows of the last burst get their markdown a moment after it: the page is idle once that is done.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await session.run(startFrameProbe);
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const idle = (await session.run(stopFrameProbe)).slice(1);

    const opens: number[] = [];
    await waitFor(() => session.run(() => document.querySelectorAll('select[aria-label="Run history"] option').length === 2), {
      what: 'the long run in the history',
    });
    for (let round = 0; round < OPENS; round += 1) {
      opens.push(await session.run(openFromHistory, 'long', LONG - 1));
      await session.run(openFromHistory, 'live', total);
    }

    const long = frames.filter((ms) => ms > LONG_FRAME_MS);
    console.log(
      [
        `transcript: ${total} events at ${RATE}/s, ${shown} rows on screen at the end`,
        `  frames: ${frames.length}, median ${median(frames).toFixed(1)} ms, p99 ${percentile(frames, 0.99).toFixed(1)} ms, ` +
          `longest ${Math.max(...frames).toFixed(1)} ms, over ${LONG_FRAME_MS} ms: ${long.length}`,
        `  idle frames afterwards: median ${median(idle).toFixed(1)} ms, longest ${Math.max(...idle).toFixed(1)} ms`,
        `  opening a run of ${LONG} events: median ${median(opens).toFixed(0)} ms (${opens.map((ms) => ms.toFixed(0)).join(', ')})`,
      ].join('\n'),
    );
  });
});
