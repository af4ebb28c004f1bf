import { agentApi } from '../agent/api/agentApi';
import { telemetryApi } from '../hosted/telemetryApi';
import { appErrorReport, runErrorReport, type ErrorReport, type ErrorWhere } from './errorReport';
import { reportKey } from './reportKey';

/** How many different errors one page life reports at most. */
export const REMEMBERED_REPORTS = 30;
/** How many reports go in one upload. */
export const REPORT_BATCH = 10;

type AnyReport = ErrorReport | Readonly<Record<string, unknown>>;

/** The reports in a reply of `errors.take`: a list, or an object that holds one as `reports`. */
function takenReports(reply: unknown): AnyReport[] {
  const list: unknown = Array.isArray(reply) ? reply : (reply as { reports?: unknown } | null)?.reports;
  if (!Array.isArray(list)) return [];
  return list.filter((item): item is AnyReport => typeof item === 'object' && item !== null);
}

/**
 * Sends scrubbed error reports to the hosted service while the telemetry switch is on: each different error
 * once per page life, at most 30 of them, in uploads of at most 10. Never throws.
 */
export class ErrorReporter {
  readonly #sent = new Set<string>();
  #hooked = false;

  /** Reports an error of the client, caught by the window, a rejected promise or the router. */
  report(error: unknown, where: ErrorWhere): void {
    this.#guard(() => this.send([appErrorReport(error, where)]));
  }

  /** Reports a failed agent run by its message. */
  runFailed(message: string): void {
    this.#guard(() => this.send([runErrorReport(message)]));
  }

  /** Fetches the agent service's stored reports and sends them as they are; every failure is swallowed. */
  async collect(): Promise<void> {
    try {
      this.send(takenReports(await agentApi.errors.take()));
    } catch {
      // the agent keeps or loses them; nothing to tell anyone
    }
  }

  /** Sends what is new and fits; with telemetry off nothing is sent and nothing remembered. */
  send(reports: readonly AnyReport[]): void {
    if (!telemetryApi.enabled()) return;
    const kept: AnyReport[] = [];
    for (const report of reports) {
      const key = reportKey(report);
      if (this.#sent.has(key) || this.#sent.size >= REMEMBERED_REPORTS) continue;
      this.#sent.add(key);
      kept.push(report);
    }
    for (let start = 0; start < kept.length; start += REPORT_BATCH) {
      void telemetryApi.errors(kept.slice(start, start + REPORT_BATCH) as ErrorReport[]);
    }
  }

  /** Reports uncaught errors and unhandled rejections of the page; installing twice does nothing. */
  installHooks(target: Window = window): void {
    if (this.#hooked) return;
    this.#hooked = true;
    target.addEventListener('error', (event: ErrorEvent) => {
      this.report(event.error ?? event.message, 'window');
    });
    target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
      this.report(event.reason, 'promise');
    });
  }

  #guard(work: () => void): void {
    try {
      work();
    } catch {
      // reporting an error must never become one
    }
  }
}

export const errorReporter = new ErrorReporter();
