import type { ErrorReport } from '../errors/errorReport';
import { hostedAddress } from './hostedAddress';

/** Local-storage key of the telemetry switch: the text "on" or "off". */
export const TELEMETRY_SWITCH_KEY = 'tessary.telemetry';

/**
 * The telemetry switch and the uploads it governs. Run summaries (`send`, `flush`) join this module with
 * the hosted account; the switch and the error upload need no account.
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
