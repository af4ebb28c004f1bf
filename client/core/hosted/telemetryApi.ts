import { agentApi } from '../agent/api/agentApi';
import type { RunSummary } from '../agent/api/runTypes';
import { appVersion } from '../appVersion';
import type { ErrorReport } from '../errors/errorReport';
import { accountTokens } from '../settings/session';
import { hostedAddress } from './hostedAddress';
import { hostedRequest } from './hostedRequest';

/** Local-storage key of the telemetry switch: the text "on" or "off". */
export const TELEMETRY_SWITCH_KEY = 'tessary.telemetry';

/** Local-storage key of the ids of runs whose summary already reached the hosted service, oldest first. */
export const SENT_RUNS_KEY = 'tessary.telemetry.sent';
export const SENT_RUNS_LIMIT = 500;
/** Runs older than this are not offered any more: the service has no use for stale summaries. */
export const TELEMETRY_WINDOW_MS = 30 * 24 * 60 * 60 * 1000;
/** At most this many summaries go out in one flush, so that a long absence does not flood the service. */
export const TELEMETRY_FLUSH_LIMIT = 25;

const FINISHED = new Set(['completed', 'failed', 'cancelled']);

/** A refusal that will not change on a later try: such a summary counts as delivered. */
const refusedForGood = (message: string) => message === '400' || /invalid|required/i.test(message);

function readSentRuns(): string[] {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(SENT_RUNS_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

function writeSentRuns(ids: readonly string[]): void {
  try {
    window.localStorage.setItem(SENT_RUNS_KEY, JSON.stringify(ids.slice(-SENT_RUNS_LIMIT)));
  } catch {
    // the runs are offered again next time; the service keeps the later copy
  }
}

/** What the run-summary flush needs of the agent service; the real one unless a test gives its own. */
export interface TelemetrySources {
  readonly runs: Pick<typeof agentApi.runs, 'list' | 'telemetry'>;
  readonly now: () => number;
}

const realSources: TelemetrySources = { runs: agentApi.runs, now: () => Date.now() };

let flushing: Promise<void> | null = null;

async function uploadPending(sources: TelemetrySources): Promise<void> {
  if (!telemetryApi.enabled() || (await accountTokens.accessToken()) === null) return;
  const sent = readSentRuns();
  const cutOff = sources.now() - TELEMETRY_WINDOW_MS;
  const listed: readonly RunSummary[] = await sources.runs.list();
  const pending = listed
    .filter((run) => FINISHED.has(run.state) && run.createdAt > cutOff && !sent.includes(run.id))
    .slice(-TELEMETRY_FLUSH_LIMIT);
  for (const run of pending) {
    let summary: unknown;
    try {
      summary = await sources.runs.telemetry(run.id);
    } catch {
      continue;
    }
    if (await telemetryApi.send(summary)) {
      sent.push(run.id);
      writeSentRuns(sent);
    }
  }
}

/**
 * The telemetry switch and the uploads it governs: run summaries (`send`, `flush`) go out with the hosted
 * account; the switch and the error upload need none.
 */
export const telemetryApi = {
  /** Whether telemetry is on: absent or unreadable counts as on. */
  enabled(): boolean {
    try {
      return window.localStorage.getItem(TELEMETRY_SWITCH_KEY) !== 'off';
    } catch {
      return true;
    }
  },

  /** Writes the switch; a storage that cannot be written leaves it as it was. */
  set(on: boolean): void {
    try {
      window.localStorage.setItem(TELEMETRY_SWITCH_KEY, on ? 'on' : 'off');
    } catch {
      // the switch keeps its earlier value
    }
  },

  /**
   * Uploads one run summary. True when it arrived, and also when the service refused it for a reason a
   * later try would not change, so that it is not offered again.
   */
  async send(summary: unknown): Promise<boolean> {
    try {
      await hostedRequest('/api/telemetry', {
        method: 'POST',
        body: { ...(typeof summary === 'object' && summary !== null ? summary : {}), appVersion },
      });
      return true;
    } catch (error) {
      return refusedForGood(error instanceof Error ? error.message : String(error));
    }
  },

  /**
   * Uploads the summaries of recently finished runs not sent yet, the newest 25 at most, while the switch
   * is on and an account is signed in. One flush at a time: a call while one runs shares it. Failures end
   * it silently; what was not sent is offered by a later flush.
   */
  flush(sources: TelemetrySources = realSources): Promise<void> {
    if (flushing === null) {
      flushing = uploadPending(sources)
        .catch(() => undefined)
        .finally(() => {
          flushing = null;
        });
    }
    return flushing;
  },

  /** Posts error reports to the hosted service without a token; every failure is ignored. */
  async errors(reports: readonly ErrorReport[]): Promise<void> {
    const base = hostedAddress();
    if (base === null) return;
    try {
      await fetch(`${base}/api/errors`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ reports }),
      });
    } catch {
      // an error report that cannot be delivered is dropped
    }
  },
};
