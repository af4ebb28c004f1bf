/** One running app window under automation, in its own desktop. */
import { readFileSync } from 'node:fs';
import type { Browser } from 'webdriverio';
import { Desktop } from './desktop.ts';
import { Driver } from './driver.ts';
import type { NetworkNamespace } from './netns.ts';
import { childrenOf, executableOf } from './processes.ts';
import { waitFor, within } from './wait.ts';

export interface SessionOptions {
  /** The executable the driver starts (with --automation first). */
  binary: string;
  args?: string[];
  /** Variables added to the desktop's environment for the driver and so for the app. */
  env?: Record<string, string>;
  /** Reuse a desktop (bus, display, home) instead of starting one; it is then not stopped with the session. */
  desktop?: Desktop;
  /** Runs the driver and the app inside this network namespace (see netns.ts). */
  netns?: NetworkNamespace;
}

export class AppSession {
  private closed = false;

  private constructor(
    readonly desktop: Desktop,
    readonly driver: Driver,
    readonly browser: Browser,
    private readonly ownsDesktop: boolean,
    readonly env: Record<string, string>,
  ) {}

  static async start(options: SessionOptions): Promise<AppSession> {
    const desktop = options.desktop ?? (await Desktop.start());
    const env = { ...desktop.env, ...options.env };
    let driver: Driver | undefined;
    try {
      driver = await Driver.start(env, undefined, options.netns);
      const browser = await driver.session(options.binary, options.args);
      return new AppSession(desktop, driver, browser, options.desktop === undefined, env);
    } catch (error) {
      const output = driver?.output.all ?? '';
      await driver?.stop();
      if (options.desktop === undefined) await desktop.stop();
      throw new Error(`could not start ${options.binary} under WebKitWebDriver: ${String(error)}\n${output}`);
    }
  }

  /**
   * Attaches a new driver and session to an app that already runs under automation (for example one that
   * replaced itself by exec, which ends the session that started it). `target` is the app's inspector address,
   * see `inspectorAddress`. The desktop is not stopped with this session.
   */
  static async attach(desktop: Desktop, target: string, env: Record<string, string> = {}): Promise<AppSession> {
    const merged = { ...desktop.env, ...env };
    const driver = await Driver.start(merged, target);
    try {
      const browser = await driver.attachedSession();
      return new AppSession(desktop, driver, browser, false, merged);
    } catch (error) {
      const output = driver.output.all;
      await driver.stop();
      throw new Error(`could not attach to the app at ${target}: ${String(error)}\n${output}`);
    }
  }

  /**
   * The id of the app this session's driver started from `binary`: the driver's own child that runs it. Only
   * that process qualifies: not another instance of the same program, nor a process the app has forked and
   * that still shows the app's executable for a moment before it becomes the program it starts.
   */
  appPid(binary: string, timeoutMs = 10_000): Promise<number> {
    return waitFor(
      () => {
        const apps = childrenOf(this.driver.process.pid).filter((pid) => executableOf(pid) === binary);
        if (apps.length > 1) throw new Error(`the driver runs ${apps.length} processes of ${binary}: ${apps.join(', ')}`);
        return apps[0];
      },
      { what: `the app the driver started from ${binary}`, timeoutMs },
    );
  }

  /** Runs a function in the page (main world) and returns its JSON-able result. */
  run<T>(script: string | ((...args: never[]) => T), ...args: unknown[]): Promise<T> {
    return this.browser.execute(script as never, ...(args as never[])) as Promise<T>;
  }

  /** Waits until `probe`, run in the page, returns a value other than undefined, null or false. */
  waitInPage<T>(probe: (...args: never[]) => T, what: string, timeoutMs = 30_000, ...args: unknown[]): Promise<T> {
    return waitFor(() => this.run(probe, ...args), { what, timeoutMs, intervalMs: 100 });
  }

  /** The value of a data-* attribute of <html>, or null. */
  htmlData(name: string): Promise<string | null> {
    return this.run((key: string) => document.documentElement.dataset[key] ?? null, name);
  }

  waitForHtmlData(name: string, value: string, timeoutMs = 30_000): Promise<string> {
    return waitFor(async () => ((await this.htmlData(name)) === value ? value : undefined), {
      what: `<html data-${name}="${value}">`,
      timeoutMs,
    }).catch(async (error: unknown) => {
      throw new Error(`${String(error)}\nlast value: ${await this.htmlData(name).catch(String)}\n${this.diagnostics()}`);
    });
  }

  /** What the driver, the app and the app's log said, for failure messages. */
  diagnostics(): string {
    return `--- driver/app output ---\n${this.driver.output.all.slice(-6000)}\n--- app log ---\n${this.desktop.appLog().slice(-4000)}`;
  }

  /**
   * Closes the app's window the way a user would (W3C "close window"). With the last window gone the driver
   * ends the session by itself, which webdriverio reports as an error that is expected here.
   */
  async closeWindow(): Promise<void> {
    try {
      await this.browser.closeWindow();
    } catch (error) {
      if (!String(error).includes('All window handles were removed')) throw error;
    }
    this.closed = true;
  }

  /** Ends the WebDriver session (closing the window), if it is still open. */
  async endSession(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    await within(this.browser.deleteSession(), 20_000, 'the WebDriver session to end').catch(() => {});
  }

  /** Ends everything this session started, whatever state it is in. */
  async stop(): Promise<void> {
    await this.endSession();
    await this.driver.stop();
    if (this.ownsDesktop) await this.desktop.stop();
  }
}

/**
 * Where an app started by WebKitWebDriver serves its inspector (host:port), read from its environment. A
 * process that is in the middle of an exec (a restart) briefly shows no environment at all, so this waits
 * until the environment is there before it decides.
 */
export async function inspectorAddress(pid: number, timeoutMs = 30_000): Promise<string> {
  const environment = await waitFor(
    () => {
      const entries = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter((entry) => entry !== '');
      return entries.length > 0 ? entries : undefined;
    },
    { what: `process ${pid} to show its environment`, timeoutMs, intervalMs: 20 },
  );
  const entry = environment.find((line) => line.startsWith('WEBKIT_INSPECTOR_SERVER='));
  if (!entry) throw new Error(`process ${pid} has no WEBKIT_INSPECTOR_SERVER: was it started by WebKitWebDriver?`);
  return entry.slice('WEBKIT_INSPECTOR_SERVER='.length);
}
