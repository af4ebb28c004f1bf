#!/usr/bin/env node
// Start-up benchmark: how long the desktop host takes from exec to the page's first command, and how much
// memory it holds once idle, next to a bare WebKitGTK program that shows the same client (reference.cpp).
//
//   node bench/startup.mjs [--runs N] [--idle-ms MS] [--only tessary|reference]
//
// Every run gets a fresh temporary HOME, its own session bus and its own Xvfb display.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const PROBE_LINE = 'startup-probe: first-command';
const START_TIMEOUT_MS = 60_000;

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: process.env.TESSARY_BENCH_RUNS ?? '5' },
    'idle-ms': { type: 'string', default: '3000' },
    only: { type: 'string' },
    help: { type: 'boolean', short: 'h' },
  },
});
if (options.help) {
  console.log('usage: node bench/startup.mjs [--runs N] [--idle-ms MS] [--only tessary|reference]');
  process.exit(0);
}
const runs = Number(options.runs);
const idleMs = Number(options['idle-ms']);
if (!Number.isInteger(runs) || runs < 1) fail(`--runs must be a whole number of at least 1, not "${options.runs}"`);
if (!Number.isFinite(idleMs) || idleMs < 0) fail(`--idle-ms must be a number of milliseconds, not "${options['idle-ms']}"`);

const programs = [
  { name: 'reference', binary: join(root, 'build', 'bench', 'tessary-reference') },
  { name: 'tessary', binary: join(root, 'build', 'bundle', 'tessary') },
].filter((program) => !options.only || program.name === options.only);
if (programs.length === 0) fail(`--only must be "tessary" or "reference", not "${options.only}"`);
for (const program of programs) {
  if (!existsSync(program.binary)) fail(`${program.binary} is missing: run "make build" first`);
}

function fail(message) {
  console.error(`bench: ${message}`);
  process.exit(1);
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function killGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // already gone
  }
}

/** Starts a process in its own group; `lines` collects stdout lines. */
function start(command, args, env, extraPipes = 0) {
  const child = spawn(command, args, {
    env,
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe', ...Array(extraPipes).fill('pipe')],
  });
  const proc = { child, pid: child.pid, stdout: '', stderr: '', exited: false, listeners: [] };
  child.stdout.on('data', (chunk) => {
    proc.stdout += chunk;
    for (const listener of proc.listeners) listener();
  });
  child.stderr.on('data', (chunk) => (proc.stderr += chunk));
  child.on('exit', () => {
    proc.exited = true;
    for (const listener of proc.listeners) listener();
  });
  return proc;
}

/** Resolves when `test(proc)` holds; rejects when the process ends first or the time is up. */
function until(proc, test, what, timeoutMs) {
  return new Promise((done, reject) => {
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
    const check = () => {
      const value = test(proc);
      if (value) {
        clearTimeout(timer);
        done(value);
      } else if (proc.exited) {
        clearTimeout(timer);
        reject(new Error(`process ended before ${what}: ${proc.stderr.slice(-1500)}`));
      }
    };
    proc.listeners.push(check);
    check();
  });
}

async function stop(proc) {
  if (!proc || proc.exited) return killGroup(proc?.pid, 'SIGKILL');
  killGroup(proc.pid, 'SIGTERM');
  await Promise.race([new Promise((done) => proc.child.once('exit', done)), sleep(3000)]);
  killGroup(proc.pid, 'SIGKILL');
}

/** A temporary HOME with XDG folders, a private bus with no services, and an Xvfb display. */
async function startDesktop() {
  const dir = mkdtempSync(join(tmpdir(), 'tessary-bench-'));
  const home = join(dir, 'home');
  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local', 'state'),
    XDG_RUNTIME_DIR: join(dir, 'runtime'),
    TESSARY_HOME: join(home, '.tessary'),
    TESSARY_PROJECTS_ROOT: join(home, 'projects'),
    NO_AT_BRIDGE: '1',
    ...(process.env.TESSARY_REFERENCE_DIST ? { TESSARY_REFERENCE_DIST: process.env.TESSARY_REFERENCE_DIST } : {}),
  };
  for (const key of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) {
    mkdirSync(env[key], { recursive: true });
  }
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  mkdirSync(join(dir, 'dbus'));
  const config = join(dir, 'dbus', 'session.conf');
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(dir, 'dbus', 'bus')}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`,
  );
  const bus = start('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], env);
  const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], env, 1);
  let displayText = '';
  xvfb.child.stdio[3].on('data', (chunk) => {
    displayText += chunk;
    for (const listener of xvfb.listeners) listener();
  });
  try {
    const address = await until(bus, (p) => /^unix:.*\n/.exec(p.stdout)?.[0].trim(), 'the session bus', 10_000);
    const display = await until(xvfb, () => /^(\d+)\n/.exec(displayText)?.[1], 'the Xvfb display', 15_000);
    return {
      env: { ...env, DBUS_SESSION_BUS_ADDRESS: address, DISPLAY: `:${display}` },
      async stop() {
        await Promise.all([stop(xvfb), stop(bus)]);
        rmSync(dir, { recursive: true, force: true });
      },
    };
  } catch (error) {
    await Promise.all([stop(xvfb), stop(bus)]);
    rmSync(dir, { recursive: true, force: true });
    throw error;
  }
}

function readProc(pid, file) {
  try {
    return readFileSync(`/proc/${pid}/${file}`, 'utf8');
  } catch {
    return '';
  }
}

/** The process and all its descendants, each with its name, VmRSS and Pss in KiB. */
function processTree(rootPid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readProc(entry, 'stat');
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const tree = [];
  const visit = (pid) => {
    const status = readProc(pid, 'status');
    const rss = Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0);
    const pss = Number(/^Pss:\s+(\d+)/m.exec(readProc(pid, 'smaps_rollup'))?.[1] ?? 0);
    const name = readProc(pid, 'cmdline').split('\0')[0].split('/').pop() || '?';
    if (rss > 0) tree.push({ pid, name, rss, pss });
    for (const child of children.get(pid) ?? []) visit(child);
  };
  visit(rootPid);
  return tree;
}

/** One start of one program: time to the first page command, memory once idle. */
async function measure(program) {
  const desktop = await startDesktop();
  let proc;
  try {
    const env = { ...desktop.env, TESSARY_STARTUP_PROBE: '1' };
    const began = performance.now();
    proc = start(program.binary, [], env);
    await until(proc, (p) => p.stdout.split('\n').some((line) => line.trim() === PROBE_LINE), `"${PROBE_LINE}"`, START_TIMEOUT_MS);
    const startMs = performance.now() - began;
    await sleep(idleMs);
    if (proc.exited) throw new Error(`${program.name} ended while idle: ${proc.stderr.slice(-1500)}`);
    const tree = processTree(proc.pid);
    const isAgent = (p) => p.name.startsWith('tessary-agent');
    const app = tree.filter((p) => !isAgent(p));
    const sum = (list, key) => list.reduce((total, p) => total + p[key], 0) / 1024;
    return {
      startMs,
      rssMiB: sum(app, 'rss'),
      pssMiB: sum(app, 'pss'),
      agentRssMiB: sum(tree.filter(isAgent), 'rss'),
      processes: app.map((p) => `${p.name} ${(p.rss / 1024).toFixed(0)}`).join(', '),
    };
  } finally {
    await stop(proc);
    await desktop.stop();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const results = new Map(programs.map((program) => [program.name, []]));
console.log(`bench: ${runs} run(s) per program after one warm-up, memory read ${idleMs} ms after the first command`);
for (const program of programs) await measure(program); // warm-up: libraries into the page cache
for (let run = 1; run <= runs; run++) {
  for (const program of programs) {
    const result = await measure(program);
    results.get(program.name).push(result);
    console.log(
      `  ${program.name.padEnd(9)} run ${run}: start ${result.startMs.toFixed(0)} ms, RSS ${result.rssMiB.toFixed(0)} MiB` +
        ` (PSS ${result.pssMiB.toFixed(0)}; ${result.processes})`,
    );
  }
}

const summary = new Map();
console.log('\nprogram     start ms   RSS MiB   PSS MiB   agent RSS MiB   (medians)');
for (const [name, list] of results) {
  const row = {
    startMs: median(list.map((r) => r.startMs)),
    rssMiB: median(list.map((r) => r.rssMiB)),
    pssMiB: median(list.map((r) => r.pssMiB)),
    agentRssMiB: median(list.map((r) => r.agentRssMiB)),
  };
  summary.set(name, row);
  console.log(
    `${name.padEnd(11)} ${row.startMs.toFixed(0).padStart(8)} ${row.rssMiB.toFixed(0).padStart(9)} ` +
      `${row.pssMiB.toFixed(0).padStart(9)} ${row.agentRssMiB.toFixed(0).padStart(15)}`,
  );
}
if (summary.has('tessary') && summary.has('reference')) {
  const t = summary.get('tessary');
  const r = summary.get('reference');
  console.log(
    `tessary/reference: start ${(t.startMs / r.startMs).toFixed(2)}, RSS ${(t.rssMiB / r.rssMiB).toFixed(2)}, ` +
      `PSS ${(t.pssMiB / r.pssMiB).toFixed(2)} (agent not included)`,
  );
}
