import { appVersion } from '../appVersion';
import { scrubStack, scrubText } from './scrub';

export type ErrorWhere = 'window' | 'promise' | 'page';
export type ReportSurface = 'app' | 'run' | (string & {});

/** One error as the hosted service receives it. */
export interface ErrorReport {
  readonly surface: ReportSurface;
  readonly appVersion: string;
  readonly where?: ErrorWhere;
  readonly os: 'macos' | 'windows' | 'linux';
  readonly name: string;
  readonly message: string;
  readonly stack?: string;
}

/** The operating system as the web view's user agent tells it. */
export function osOf(userAgent: string): ErrorReport['os'] {
  if (/mac/i.test(userAgent)) return 'macos';
  if (userAgent.includes('Win')) return 'windows';
  return 'linux';
}

interface ErrorLike {
  readonly name?: unknown;
  readonly message: string;
  readonly stack?: unknown;
}

/** An error object as it is; a text as an error with that message; anything else as "Unknown error". */
export function asError(thrown: unknown): ErrorLike {
  if (thrown instanceof Error) return thrown;
  if (typeof thrown === 'string') return new Error(thrown);
  if (typeof thrown === 'object' && thrown !== null && typeof (thrown as ErrorLike).message === 'string') {
    return thrown as ErrorLike;
  }
  return new Error('Unknown error');
}

function userAgent(): string {
  return typeof navigator === 'undefined' ? '' : navigator.userAgent;
}

function build(surface: 'app' | 'run', thrown: unknown, where?: ErrorWhere): ErrorReport {
  const error = asError(thrown);
  const name = typeof error.name === 'string' && error.name !== '' ? error.name : 'Error';
  const stack = surface !== 'run' && typeof error.stack === 'string' && error.stack !== '' ? error.stack : undefined;
  return {
    surface,
    appVersion,
    ...(where === undefined ? {} : { where }),
    os: osOf(userAgent()),
    name: scrubText(name, 60),
    message: scrubText(error.message),
    ...(stack === undefined ? {} : { stack: scrubStack(stack) }),
  };
}

/** A report of an error in the client, with where it was caught. */
export const appErrorReport = (thrown: unknown, where: ErrorWhere) => build('app', thrown, where);

/** A report of a failed agent run; it never carries a stack. */
export const runErrorReport = (message: string) => build('run', message);
