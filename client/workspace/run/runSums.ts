import type { ContextPiece, RunEvent } from '../../core/agent/api/runTypes';
import { foldEvents } from './eventFold';

export type { ContextPiece };

/** What a run's `usage` events add up to. */
export interface UsageSums {
  readonly costUsd: number;
  readonly cacheRead: number;
  /** Prompt tokens: fresh input, cache reads and cache writes. */
  readonly prompt: number;
}

export const noUsage = (): UsageSums => ({ costUsd: 0, cacheRead: 0, prompt: 0 });

export function addUsage(sums: UsageSums, { event }: RunEvent): UsageSums {
  if (event.type !== 'usage') return sums;
  const { usage } = event;
  return {
    costUsd: sums.costUsd + usage.costUsd,
    cacheRead: sums.cacheRead + usage.cacheRead,
    prompt: sums.prompt + usage.input + usage.cacheRead + usage.cacheWrite,
  };
}

/** "$cost" with four decimals, and the share of prompt tokens served from the provider's cache. */
export function usageLine({ costUsd, cacheRead, prompt }: UsageSums): { cost: string; cache: string | null } {
  return { cost: `$${costUsd.toFixed(4)}`, cache: prompt > 0 ? `cache ${Math.round((cacheRead * 100) / prompt)}%` : null };
}

/** The status line's figures over the first `count` events. */
export function costLine(events: readonly RunEvent[], count = events.length): { cost: string; cache: string | null } {
  return usageLine(foldEvents(events, count, noUsage, addUsage));
}

/** The pieces the model received (a later piece replaces one with the same id) and the last prompt hash. */
export interface GatheredContext {
  readonly pieces: ReadonlyMap<string, ContextPiece>;
  readonly promptHash: string | null;
}

export const noContext = (): GatheredContext => ({ pieces: new Map(), promptHash: null });

export function addContext(context: GatheredContext, { event }: RunEvent): GatheredContext {
  if (event.type !== 'context') return context;
  const pieces = new Map(context.pieces);
  for (const piece of event.pieces) pieces.set(piece.id, piece);
  return { pieces, promptHash: event.promptHash ?? context.promptHash };
}

/** The context over the first `count` events, as a list of pieces. */
export function gatherContext(events: readonly RunEvent[], count = events.length): { pieces: ContextPiece[]; promptHash: string | null } {
  const { pieces, promptHash } = foldEvents(events, count, noContext, addContext);
  return { pieces: [...pieces.values()], promptHash };
}

