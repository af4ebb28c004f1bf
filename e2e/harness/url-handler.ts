/**
 * A stand-in for the desktop's browser, mail and phone programs: a .desktop handler in the temporary home, made
 * the default for http, https, mailto and tel in $XDG_CONFIG_HOME/mimeapps.list. Each launch appends the
 * arguments it was given, as one JSON line, to a record file.
 */
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Desktop } from './desktop.ts';
import { waitFor } from './wait.ts';

export const HANDLED_SCHEMES = ['http', 'https', 'mailto', 'tel'] as const;
const DESKTOP_ID = 'e2e-url-handler.desktop';

const stubSource = (record: string) => `#!${process.execPath}
require('node:fs').appendFileSync(${JSON.stringify(record)}, JSON.stringify(process.argv.slice(2)) + '\\n');
`;

export class UrlHandlerStub {
  private constructor(readonly record: string) {}

  /** Installs the handler in the desktop's home. Call it before the app starts, as a user's setup would be. */
  static install(desktop: Desktop): UrlHandlerStub {
    const dir = join(desktop.home.root, 'url-handler');
    mkdirSync(dir, { recursive: true });
    const record = join(dir, 'opened.jsonl');
    const script = join(dir, 'open-url');
    writeFileSync(script, stubSource(record));
    chmodSync(script, 0o755);

    const applications = join(desktop.env.XDG_DATA_HOME!, 'applications');
    mkdirSync(applications, { recursive: true });
    const mimeTypes = HANDLED_SCHEMES.map((scheme) => `x-scheme-handler/${scheme};`).join('');
    writeFileSync(
      join(applications, DESKTOP_ID),
      `[Desktop Entry]\nType=Application\nName=E2E URL handler\nExec=${script} %u\nMimeType=${mimeTypes}\nNoDisplay=true\n`,
    );
    const defaults = HANDLED_SCHEMES.map((scheme) => `x-scheme-handler/${scheme}=${DESKTOP_ID}`).join('\n');
    writeFileSync(join(desktop.env.XDG_CONFIG_HOME!, 'mimeapps.list'), `[Default Applications]\n${defaults}\n`);
    return new UrlHandlerStub(record);
  }

  /** The argument lists of every launch so far, in the order the launches wrote them. */
  launches(): string[][] {
    if (!existsSync(this.record)) return [];
    return readFileSync(this.record, 'utf8')
      .split('\n')
      .filter((line) => line !== '')
      .map((line) => JSON.parse(line) as string[]);
  }

  /** Waits until at least `count` launches have been recorded and returns them all. */
  waitForLaunches(count: number, timeoutMs = 20_000): Promise<string[][]> {
    return waitFor(() => (this.launches().length >= count ? this.launches() : undefined), {
      what: `${count} launches of the URL handler (so far ${JSON.stringify(this.launches())})`,
      timeoutMs,
    });
  }
}
