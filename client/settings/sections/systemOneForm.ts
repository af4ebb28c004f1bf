import type { SystemOneTestReply } from '../../core/agent/api/generalTypes';
import { systemOneKinds, type SystemOneKind, type SystemOneKindRow } from '../../core/settings/systemOneProviders';

export interface SystemOneDraft {
  readonly kind: SystemOneKind;
  readonly key: string;
  readonly baseUrl: string;
}

export function kindRow(kind: SystemOneKind): SystemOneKindRow {
  const row = systemOneKinds.find((candidate) => candidate.kind === kind);
  if (row === undefined) throw new Error(`Unknown System One kind ${kind}.`);
  return row;
}

/**
 * Whether the add form may send the draft: a key when the kind needs one, and for the kinds reached at an
 * address, an address the agent can call (a judge without one could never answer).
 */
export function canAddProvider(draft: SystemOneDraft): boolean {
  if (kindRow(draft.kind).keyNeeded && draft.key.trim() === '') return false;
  if (draft.kind === 'openai-compatible' && !/^https?:\/\//.test(draft.baseUrl.trim())) return false;
  return true;
}

/** The lines a provider's test shows, one per judged question and a last one when the rules stood in. */
export function testLines(reply: SystemOneTestReply): string[] {
  const lines = reply.results.map(
    (result) =>
      `${result.ok ? '✓' : '✗'} ${result.label}: ${result.action === 'auto_approve' ? 'auto-approved' : 'asks you'}` +
      ` (${result.provider}/${result.confidenceSource}, ${result.ms} ms)`,
  );
  if (!reply.answered) lines.push('the provider did not answer — the rules answered instead');
  return lines;
}
