import type { UsageReply } from '../../core/agent/api/generalTypes';

/** "$1.23 · 4 runs" once the project has had a run; nothing before. */
export function costLine(usage: UsageReply | undefined): string | null {
  if (usage === undefined) return null;
  const runs = typeof usage.runs === 'number' ? usage.runs : (usage.runs?.length ?? 0);
  if (runs < 1) return null;
  return `$${(usage.total?.costUsd ?? 0).toFixed(2)} · ${runs} runs`;
}
