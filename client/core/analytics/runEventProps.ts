import type { RunTelemetry } from '../agent/api/runTypes';

/** The project key stands in for a project id in every event; ids themselves never leave. */
export async function hashProjectId(prefix: string, projectId: string): Promise<string | null> {
  try {
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(prefix + projectId));
    return Array.from(new Uint8Array(digest).slice(0, 6), (byte) => byte.toString(16).padStart(2, '0')).join('');
  } catch {
    return null;
  }
}

const isSummary = (value: unknown): value is RunTelemetry => typeof value === 'object' && value !== null && !Array.isArray(value);

/** The properties of a finished run; without a summary only its state and project key. */
export function runEventProps(state: string, projectKey: string | null, summary: unknown): Record<string, unknown> {
  const props: Record<string, unknown> = { state };
  if (projectKey !== null) props.project_key = projectKey;
  if (!isSummary(summary)) return props;
  const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
  return {
    state,
    engine: summary.engine,
    model: summary.model,
    template: summary.template,
    host: summary.host,
    ...(projectKey !== null ? { project_key: projectKey } : {}),
    duration_s: Math.round(count(summary.durationMs) / 1000),
    steps: summary.toolCalls,
    repairs: summary.repairs,
    approvals: summary.approvals,
    denials: summary.denials,
    ...(summary.buildFirstPass !== undefined ? { build_first_pass: summary.buildFirstPass } : {}),
    cost_usd: Math.round(count(summary.costUsd) * 10000) / 10000,
    input_tokens: summary.inputTokens,
    output_tokens: summary.outputTokens,
    fast_steps: count(summary.fastEdits) + count(summary.codeSearches) + count(summary.compactions),
  };
}
