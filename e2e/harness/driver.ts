/** WebKitWebDriver on a free port and a webdriverio session that starts the app under automation. */
import { createServer } from 'node:net';
import { remote, type Browser } from 'webdriverio';
import type { NetworkNamespace } from './netns.ts';
import { ManagedProcess } from './processes.ts';
import { waitFor } from './wait.ts';

export type { Browser };

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

export class Driver {
  private constructor(
    readonly process: ManagedProcess,
    readonly port: number,
    /** Where the driver listens: loopback, or the namespace's own address when it runs in one. */
    readonly hostname = '127.0.0.1',
  ) {}

  /** Everything the driver and the app it started wrote to stdout and stderr. */
  get output() {
    return this.process.output;
  }

  /**
   * `target`: instead of starting the app itself, the driver connects to an app that already runs under
   * automation and serves its inspector at this address (host:port, the app's WEBKIT_INSPECTOR_SERVER).
   */
  /**
   * `netns`: run the driver, and so the app and everything it starts, inside this network namespace; the
   * driver then listens on the namespace's address, the only one the test reaches it by.
   */
  static async start(env: NodeJS.ProcessEnv, target?: string, netns?: NetworkNamespace): Promise<Driver> {
    const port = await freePort();
    const hostname = netns?.inside ?? '127.0.0.1';
    const args = [`--port=${port}`, `--host=${hostname}`, ...(target ? [`--target=${target}`] : [])];
    const line = netns ? netns.wrap('WebKitWebDriver', args) : { command: 'WebKitWebDriver', args };
    const proc = new ManagedProcess(line.command, line.args, { env });
    const driver = new Driver(proc, port, hostname);
    try {
      await waitFor(
        async () => {
          if (!proc.running) throw new Error(`WebKitWebDriver ended: ${proc.output.all}`);
          const reply = await fetch(`http://${hostname}:${port}/status`);
          return reply.ok;
        },
        { what: 'WebKitWebDriver to answer /status', timeoutMs: 15_000, intervalMs: 50 },
      );
    } catch (error) {
      await proc.stop();
      throw error;
    }
    return driver;
  }

  /** Starts `binary --automation ...args` through the driver and returns the session. */
  async session(binary: string, args: readonly string[] = []): Promise<Browser> {
    return remote({
      hostname: this.hostname,
      port: this.port,
      path: '/',
      logLevel: 'warn',
      connectionRetryCount: 0,
      connectionRetryTimeout: 90_000,
      capabilities: {
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
      },
    });
  }

  /** A session with the app the driver was pointed at by `target`. */
  async attachedSession(): Promise<Browser> {
    return remote({
      hostname: this.hostname,
      port: this.port,
      path: '/',
      logLevel: 'warn',
      connectionRetryCount: 0,
      connectionRetryTimeout: 90_000,
      capabilities: { 'wdio:enforceWebDriverClassic': true },
    });
  }

  async stop(): Promise<void> {
    await this.process.stop();
  }
}
