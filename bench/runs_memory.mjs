#!/usr/bin/env node
// Many runs through the real agent service: its memory and open files as runs pile up, and how long a start
// takes and how much it holds with all of them kept.
//
//   node bench/runs_memory.mjs [--runs N] [--every N]
//
// The service gets a fresh temporary HOME and a bare template; its runs have no model account, so each one
// ends at once, and what is measured is what the service keeps of a run, not what a model costs.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const agentBinary = join(root, 'build', 'bundle', 'tessary-agent');
const READY_TIMEOUT_MS = 60_000;

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: process.env.TESSARY_BENCH_RUNS_MANY ?? '1000' },
    every: { type: 'string', default: '250' },
  },
});
const total = Number(options.runs);
const every = Number(options.every);
if (!Number.isInteger(total) || total < 1) throw new Error(`--runs must be a whole number, not "${options.runs}"`);
if (!Number.isInteger(every) || every < 1) throw new Error(`--every must be a whole number, not "${options.every}"`);

const token = randomBytes(32).toString('hex');
const dir = mkdtempSync(join(tmpdir(), 'tessary-bench-runs-'));
const home = join(dir, 'home');
const templates = join(dir, 'templates');
mkdirSync(join(templates, 'bare-developer'), { recursive: true });
writeFileSync(join(templates, 'bare-developer', 'index.html'), '<p>start</p>\n');
const env = {
  PATH: process.env.PATH ?? '/usr/bin:/bin',
  HOME: home,
  XDG_CONFIG_HOME: join(home, '.config'),
  XDG_DATA_HOME: join(home, '.local/share'),
  XDG_CACHE_HOME: join(home, '.cache'),
  XDG_STATE_HOME: join(home, '.local/state'),
  TESSARY_SIDECAR_TOKEN: token,
  TESSARY_TEMPLATES_DIR: templates,
  ...(process.env.BENCH_MALLOC ? { MALLOC_ARENA_MAX: process.env.BENCH_MALLOC } : {}),
};

function start() {
  const began = process.hrtime.bigint();
  const child = spawn(agentBinary, ['--port', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.resume();
  return new Promise((resolvePort, reject) => {
    const timer = setTimeout(() => reject(new Error('the agent service gave no ready line')), READY_TIMEOUT_MS);
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /PORT=(\d+)/.exec(out);
      if (match) {
        clearTimeout(timer);
        const ms = Number(process.hrtime.bigint() - began) / 1e6;
        resolvePort({ child, port: Number(match[1]), startMs: ms });
      }
    });
    child.on('exit', (code) => reject(new Error(`the agent service ended with ${code} before it was ready`)));
  });
}

async function call(port, method, path, body) {
  const reply = await fetch(`http://127.0.0.1:${port}${path}`, {
    method,
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await reply.json();
  if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${JSON.stringify(json)}`);
  return json;
}

function sample(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? NaN);
  return { rssMiB: kb('VmRSS') / 1024, fds: readdirSync(`/proc/${pid}/fd`).length, threads: kb('Threads') };
}

async function waitAllEnded(port, projectId, count) {
  for (;;) {
    const list = await call(port, 'GET', `/runs?projectId=${projectId}`);
    if (list.length >= count && list.every((run) => ['completed', 'failed', 'cancelled'].includes(run.state))) return;
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function stop(child) {
  const ended = new Promise((r) => child.on('exit', r));
  child.kill('SIGTERM');
  await ended;
}

try {
  let { child, port } = await start();
  const project = await call(port, 'POST', '/projects', { name: 'Bench', template: 'bare-developer' });
  const rows = [];
  const began = process.hrtime.bigint();
  for (let made = 0; made <= total; made++) {
    if (made % every === 0) {
      await waitAllEnded(port, project.id, made);
      rows.push({ runs: made, ...sample(child.pid) });
    }
    if (made < total) await call(port, 'POST', '/runs', { prompt: `Run ${made}`, projectId: project.id, engine: 'pi' });
  }
  const perRunMs = Number(process.hrtime.bigint() - began) / 1e6 / total;
  await stop(child);

  ({ child, port } = await start().then((started) => {
    rows.push({ runs: `${total} (new start, ${started.startMs.toFixed(0)} ms to ready)` });
    return started;
  }));
  await call(port, 'GET', `/runs?projectId=${project.id}`);
  Object.assign(rows.at(-1), sample(child.pid));
  await stop(child);

  console.log(`runs kept by the agent service: ${total} runs, ${perRunMs.toFixed(1)} ms per run made and ended`);
  console.log('runs'.padEnd(40) + 'RSS MiB'.padStart(10) + 'fds'.padStart(6) + 'threads'.padStart(9));
  for (const row of rows) {
    console.log(
      String(row.runs).padEnd(40) + row.rssMiB.toFixed(1).padStart(10) + String(row.fds).padStart(6) + String(row.threads).padStart(9),
    );
  }
  const first = rows[1] ?? rows[0];
  const last = rows[rows.length - 2];
  console.log(`growth after the first ${every} runs: ${(((last.rssMiB - first.rssMiB) * 1024) / (total - every || 1)).toFixed(2)} KiB per run`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
