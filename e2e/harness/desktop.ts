/**
 * A private desktop for one test file: a temporary HOME with its XDG folders, a session bus owned by the
 * harness and an Xvfb display. Nothing of the real user's home, bus or display is used.
 */
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKeyring } from './keyring.ts';
import { ManagedProcess, parentOf, processesOf, processesWithEnv, signalGroup } from './processes.ts';
import { within } from './wait.ts';

/** Every process the harness starts carries this variable, so that strays can be found and ended. */
export const RUN_MARKER = 'TESSARY_E2E_RUN';

export interface TempHome {
  root: string;
  home: string;
  env: Record<string, string>;
}

export function makeTempHome(prefix = 'tessary-e2e-'): TempHome {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const home = join(root, 'home');
  const dirs = {
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local', 'state'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
  };
  for (const dir of [home, ...Object.values(dirs)]) mkdirSync(dir, { recursive: true });
  chmodSync(dirs.XDG_RUNTIME_DIR, 0o700);
  chmodSync(home, 0o700);
  return { root, home, env: { HOME: home, ...dirs } };
}

const BUS_CONFIG = (socket: string) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=${socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

/** A session bus with no service files, so that nothing is activated behind the tests' back. */
export async function startBus(dir: string, env: NodeJS.ProcessEnv): Promise<{ address: string; process: ManagedProcess }> {
  mkdirSync(dir, { recursive: true });
  const config = join(dir, 'session.conf');
  writeFileSync(config, BUS_CONFIG(join(dir, 'bus')));
  const proc = new ManagedProcess('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { env });
  const line = await proc.output.waitForLine('stdout', /^unix:/, 10_000, 'the session bus to print its address');
  return { address: line.trim(), process: proc };
}

/** An Xvfb server on a display number it picks itself. */
export async function startDisplay(env: NodeJS.ProcessEnv): Promise<{ display: string; process: ManagedProcess }> {
  const proc = new ManagedProcess(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-nolisten', 'local', '-noreset'],
    { env, extraPipes: 1 },
  );
  const fd3 = proc.child.stdio[3];
  if (!fd3 || !('on' in fd3)) throw new Error('Xvfb: no display pipe');
  let text = '';
  const reported = new Promise<string>((resolve, reject) => {
    fd3.on('data', (chunk: Buffer) => {
      text += chunk.toString('utf8');
      const match = /^(\d+)\n/.exec(text);
      if (match) resolve(match[1]!);
    });
    void proc.exited.then(() => reject(new Error(`Xvfb ended early: ${proc.output.all}`)));
  });
  const number = await within(reported, 15_000, 'Xvfb to report its display number');
  return { display: `:${number}`, process: proc };
}

export interface DesktopOptions {
  /**
   * Start gnome-keyring's Secret Service on the bus, its login keyring unlocked with this password. Without it
   * the bus has no keychain at all.
   */
  keyringPassword?: string;
}

/** A temporary home with its own bus and display, and the environment to give every program of a test. */
export class Desktop {
  private constructor(
    readonly home: TempHome,
    readonly env: Record<string, string>,
    private readonly bus: ManagedProcess,
    private readonly xvfb: ManagedProcess,
    readonly marker: string,
    private readonly keyring: ManagedProcess | undefined,
  ) {}

  static async start(options: DesktopOptions = {}): Promise<Desktop> {
    const home = makeTempHome();
    const marker = home.root;
    const base: Record<string, string> = {
      PATH: process.env.PATH ?? '/usr/local/bin:/usr/bin:/bin',
      LANG: 'C.UTF-8',
      ...home.env,
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
      [RUN_MARKER]: marker,
    };
    let bus: Awaited<ReturnType<typeof startBus>> | undefined;
    let xvfb: Awaited<ReturnType<typeof startDisplay>> | undefined;
    try {
      bus = await startBus(join(home.root, 'dbus'), base);
      xvfb = await startDisplay(base);
      const env = { ...base, DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
      const keyring = options.keyringPassword === undefined ? undefined : await startKeyring(env, options.keyringPassword);
      return new Desktop(home, env, bus.process, xvfb.process, marker, keyring);
    } catch (error) {
      await xvfb?.process.stop();
      await bus?.process.stop();
      sweep(marker);
      rmSync(home.root, { recursive: true, force: true });
      throw error;
    }
  }

  get dataHome(): string {
    return this.env.XDG_DATA_HOME!;
  }

  /** The app's log file under this home. */
  get appLogPath(): string {
    return join(this.dataHome, 'dev.tessary.desktop', 'logs', 'tessary.log');
  }

  appLog(): string {
    try {
      return readFileSync(this.appLogPath, 'utf8');
    } catch {
      return '';
    }
  }

  /** Running processes of this desktop started from the executable at `path`. */
  processesOf(path: string): number[] {
    const ours = new Set(processesWithEnv(RUN_MARKER, this.marker));
    const found = processesOf(path).filter((pid) => ours.has(pid));
    // A child that one of them has forked and that has not yet replaced itself with the program it runs
    // (a version probe, a command) shows the same executable for that moment; it is not another instance.
    const all = new Set(found);
    return found.filter((pid) => {
      const parent = parentOf(pid);
      return parent !== undefined && !all.has(parent);
    });
  }

  /** Ends the display, the bus and any process left over from this desktop, then removes the home. */
  async stop({ keepFiles = false } = {}): Promise<void> {
    sweep(this.marker);
    await this.keyring?.stop();
    await Promise.all([this.xvfb.stop(), this.bus.stop()]);
    sweep(this.marker);
    if (!keepFiles) rmSync(this.home.root, { recursive: true, force: true });
  }
}

/** Kills every process (and its group) whose environment carries the marker. */
export function sweep(marker: string): number[] {
  const strays = processesWithEnv(RUN_MARKER, marker);
  for (const pid of strays) {
    signalGroup(pid, 'SIGKILL');
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  return strays;
}
