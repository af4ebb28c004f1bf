/** Child processes in their own process groups, with captured output and certain clean-up. */
import { spawn, type ChildProcess, type StdioOptions } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { within } from './wait.ts';

export interface Exit {
  code: number | null;
  signal: NodeJS.Signals | null;
}

/** Output of a process, kept whole so that a test can read it after the fact. */
export class CapturedOutput {
  stdout = '';
  stderr = '';
  private readonly listeners = new Set<() => void>();

  append(stream: 'stdout' | 'stderr', chunk: Buffer): void {
    this[stream] += chunk.toString('utf8');
    for (const listener of this.listeners) listener();
  }

  get all(): string {
    return `${this.stdout}${this.stderr}`;
  }

  /** Resolves with the first full line of `stream` that matches. */
  waitForLine(stream: 'stdout' | 'stderr', pattern: RegExp, timeoutMs: number, what = `a line matching ${pattern}`): Promise<string> {
    const find = () => this[stream].split('\n').slice(0, -1).find((line) => pattern.test(line));
    const found = find();
    if (found !== undefined) return Promise.resolve(found);
    let listener = () => {};
    const wait = new Promise<string>((resolve) => {
      listener = () => {
        const line = find();
        if (line !== undefined) resolve(line);
      };
      this.listeners.add(listener);
    });
    return within(wait, timeoutMs, `${what} (output so far: ${JSON.stringify(this.all.slice(-2000))})`).finally(() =>
      this.listeners.delete(listener),
    );
  }
}

export interface StartOptions {
  env: NodeJS.ProcessEnv;
  cwd?: string;
  /** Extra pipes after stdin/stdout/stderr (for example Xvfb's -displayfd). */
  extraPipes?: number;
  /** Text written to the process's standard input, which is then closed (otherwise stdin is not connected). */
  input?: string;
}

const live = new Set<ManagedProcess>();

/** A process started in a new process group; stopping it stops everything it started in that group. */
export class ManagedProcess {
  readonly child: ChildProcess;
  readonly pid: number;
  readonly output = new CapturedOutput();
  readonly exited: Promise<Exit>;
  exit: Exit | undefined;

  constructor(
    readonly command: string,
    readonly args: readonly string[],
    options: StartOptions,
  ) {
    const stdin = options.input === undefined ? 'ignore' : 'pipe';
    const stdio: StdioOptions = [stdin, 'pipe', 'pipe', ...Array<'pipe'>(options.extraPipes ?? 0).fill('pipe')];
    this.child = spawn(command, args, { env: options.env, cwd: options.cwd, stdio, detached: true });
    if (options.input !== undefined && this.child.stdin) {
      this.child.stdin.on('error', () => {}); // a process that ends without reading its input is not our failure
      this.child.stdin.end(options.input);
    }
    this.exited = new Promise<Exit>((resolve) => {
      this.child.once('exit', (code, signal) => {
        this.exit = { code, signal };
        resolve(this.exit);
      });
      this.child.once('error', () => {
        this.exit ??= { code: null, signal: null };
        resolve(this.exit);
      });
    });
    if (this.child.pid === undefined) {
      throw new Error(`could not start ${command}`);
    }
    this.pid = this.child.pid;
    this.child.stdout?.on('data', (chunk: Buffer) => this.output.append('stdout', chunk));
    this.child.stderr?.on('data', (chunk: Buffer) => this.output.append('stderr', chunk));
    live.add(this);
  }

  get running(): boolean {
    return this.exit === undefined;
  }

  /** SIGTERM to the group, then SIGKILL to whatever of the group is left. */
  async stop(graceMs = 3000): Promise<Exit> {
    signalGroup(this.pid, 'SIGTERM');
    try {
      await within(this.exited, graceMs, `${this.command} to end after SIGTERM`);
    } catch {
      // fall through to the forced kill
    }
    signalGroup(this.pid, 'SIGKILL');
    const exit = await this.exited;
    live.delete(this);
    return exit;
  }

  kill(): void {
    signalGroup(this.pid, 'SIGKILL');
    live.delete(this);
  }
}

export function signalGroup(pgid: number, signal: NodeJS.Signals): void {
  try {
    process.kill(-pgid, signal);
  } catch {
    // the group is already gone
  }
}

/** Runs a process to its end and returns its exit and output. */
export async function runToEnd(
  command: string,
  args: readonly string[],
  options: StartOptions & { timeoutMs: number },
): Promise<{ exit: Exit; stdout: string; stderr: string }> {
  const proc = new ManagedProcess(command, args, options);
  try {
    const exit = await within(proc.exited, options.timeoutMs, `${command} ${args.join(' ')} to end`);
    // the pipes may still hold the last bytes after the exit event
    await Promise.all(
      [proc.child.stdout, proc.child.stderr].map(
        (stream) => new Promise<void>((resolve) => (stream && !stream.readableEnded ? stream.once('close', () => resolve()) : resolve())),
      ),
    );
    return { exit, stdout: proc.output.stdout, stderr: proc.output.stderr };
  } finally {
    proc.kill();
  }
}

/** Whether a process id names a process that still runs (a zombie counts as ended). */
export function isAlive(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
    return state !== 'Z' && state !== 'X';
  } catch {
    return false;
  }
}

/** Ids of running processes whose environment holds `NAME=value`. */
export function processesWithEnv(name: string, value: string): number[] {
  const needle = `${name}=${value}`;
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    if (pid === process.pid) continue;
    try {
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8');
      if (environ.split('\0').includes(needle) && isAlive(pid)) found.push(pid);
    } catch {
      // gone or not ours to read
    }
  }
  return found;
}

/** The command line of a process as its arguments. */
export function commandLine(pid: number): string[] {
  return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(0, -1);
}

// If the test worker ends abruptly, take every group down with it.
process.once('exit', () => {
  for (const proc of live) signalGroup(proc.pid, 'SIGKILL');
});

/** The id of the parent of a process, or undefined once it is gone. */
export function parentOf(pid: number): number | undefined {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // "pid (name) state ppid …": the name may hold spaces and parentheses, so count from the last ')'
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[1]);
  } catch {
    return undefined;
  }
}

/** The executable of a process as /proc/<pid>/exe names it, or undefined. */
export function executableOf(pid: number): string | undefined {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return undefined;
  }
}

/** Ids of the running direct children of a process. */
export function childrenOf(parent: number): number[] {
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    if (parentOf(pid) === parent && isAlive(pid)) found.push(pid);
  }
  return found;
}

/**
 * Running instances of the program at `path` other than `app` itself. A process that `app` has forked and that
 * has not yet replaced itself with the program it starts (the web process, the agent, a helper) shows the same
 * executable and command line for that moment; it is not another instance, so it does not count.
 */
export function otherInstancesOf(path: string, app: number): number[] {
  const own = commandLine(app).join('\0');
  return processesOf(path).filter((pid) => {
    if (pid === app) return false;
    try {
      return !(parentOf(pid) === app && commandLine(pid).join('\0') === own);
    } catch {
      return false; // gone meanwhile
    }
  });
}

/** Ids of running processes started from the executable at `path` (as /proc/<pid>/exe names it). */
export function processesOf(path: string): number[] {
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === path && isAlive(Number(entry))) found.push(Number(entry));
    } catch {
      // gone or not ours to read
    }
  }
  return found;
}

/** Starts a stand-in (the model provider, the OAuth issuer, the hosted services) and reads the port it says it listens on. */
export async function startStandin(
  binary: string,
  env: NodeJS.ProcessEnv,
  args: readonly string[] = [],
): Promise<{ child: ManagedProcess; port: number }> {
  const child = new ManagedProcess(binary, args, { env });
  const port = Number((await child.output.waitForLine('stdout', /^PORT=\d+$/, 10_000)).slice('PORT='.length));
  return { child, port };
}
