// The real agent service from the built bundle, started the way the host starts it, in a temporary home.
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const repoRoot = resolve(import.meta.dirname, '..', '..');
export const bundleDir = process.env.TESSARY_BUNDLE_DIR ?? join(repoRoot, 'build', 'bundle');

export interface RunningAgent {
  readonly port: number;
  readonly token: string;
  readonly home: string;
  output(): string;
  stop(): Promise<void>;
}

export async function startRealAgent(): Promise<RunningAgent> {
  const binary = join(bundleDir, 'tessary-agent');
  if (!existsSync(binary)) throw new Error(`${binary} is missing: run "make build" first`);
  const root = mkdtempSync(join(tmpdir(), 'tessary-browser-'));
  const home = join(root, 'home');
  mkdirSync(home, { recursive: true });
  const token = randomBytes(32).toString('hex');
  const child: ChildProcess = spawn(binary, ['--port', '0'], {
    env: {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: home,
      XDG_DATA_HOME: join(home, '.local', 'share'),
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_STATE_HOME: join(home, '.local', 'state'),
      TESSARY_HOME: join(home, '.tessary'),
      TESSARY_PROJECTS_ROOT: join(home, 'projects'),
      TESSARY_SIDECAR_TOKEN: token,
      TESSARY_PARENT_PID: String(process.pid),
      TESSARY_TEMPLATES_DIR: join(bundleDir, 'templates'),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const port = await new Promise<number>((resolvePort, reject) => {
    const timer = setTimeout(() => reject(new Error(`the agent did not announce its port:\n${output}`)), 20_000);
    child.stdout?.on('data', (chunk: Buffer) => {
      output += chunk.toString('utf8');
      const match = /^PORT=(\d+)$/m.exec(output);
      if (match) {
        clearTimeout(timer);
        resolvePort(Number(match[1]));
      }
    });
    child.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString('utf8')));
    child.once('exit', (code) => reject(new Error(`the agent ended with ${code}:\n${output}`)));
  });
  return {
    port,
    token,
    home,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((done) => child.once('exit', done));
        child.kill('SIGTERM');
        await ended;
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}
