import type { EngineRecord } from '../../core/agent/api/generalTypes';
import type { ArmRecord, FanoutReply } from '../../core/agent/api/projectTypes';
import type { AiAccounts, Engine, RunProvider } from '../../core/settings/aiAccounts';
import type { RunRequestSources } from '../run/runRequest';
import type { CompareRequest } from '../workspaceState';

// The rules of the Compare view: which arms can be run, what the fan-out sends, and how arms are described.

export interface ArmChoice {
  readonly key: string;
  readonly label: string;
  /** The engine sent; null for the current default engine, read when the arms are launched. */
  readonly engine: string | null;
}

export const CONTROL_KEY = 'control|';

/** "current engine" first, then every engine the agent reports that has not failed, in its order. */
export function armChoices(engines: readonly Pick<EngineRecord, 'id' | 'status'>[] | undefined): ArmChoice[] {
  return [
    { key: CONTROL_KEY, label: 'current engine', engine: null },
    ...(engines ?? [])
      .filter((engine) => engine.status !== 'fail')
      .map((engine) => ({ key: `|${engine.id}`, label: `engine: ${engine.id}`, engine: engine.id })),
  ];
}

export type FanoutSources = Pick<RunRequestSources, 'budget' | 'session' | 'fast' | 'systemOne'> & {
  readonly accounts: Pick<AiAccounts, 'getEngine' | 'providerFor'>;
};

const isEngine = (engine: string): engine is Engine => engine === 'pi' || engine === 'claude-code' || engine === 'codex';

/** The body of `projects.fanout` for the ticked choices, in the order of the choices. */
export async function fanoutBody(
  sources: FanoutSources,
  request: CompareRequest,
  choices: readonly ArmChoice[],
  ticked: Readonly<Record<string, boolean>>,
): Promise<Record<string, unknown>> {
  const defaultEngine = await sources.accounts.getEngine();
  const arms = [];
  for (const choice of choices) {
    if (ticked[choice.key] !== true) continue;
    const engine = choice.engine ?? defaultEngine;
    const provider: RunProvider | null = isEngine(engine) ? await sources.accounts.providerFor(engine) : null;
    arms.push({ label: choice.label, engine, ...(provider === null ? {} : { provider }) });
  }
  const fast = await sources.fast(sources.session);
  return {
    prompt: request.prompt,
    arms,
    budget: sources.budget(),
    ...(request.selection === null ? {} : { selection: request.selection }),
    systemOne: await sources.systemOne.resolve(),
    ...(fast === undefined ? {} : { fast }),
  };
}

export function launchStatus(reply: FanoutReply): string {
  const launched = reply.arms.filter((arm) => arm.runId !== undefined).length;
  const failed = reply.arms.filter((arm) => arm.error !== undefined);
  const errors = failed.map((arm) => `${arm.label}: ${arm.error}`).join('; ');
  return `launched ${launched} arm(s)${failed.length > 0 ? ` — ${errors}` : ''}`;
}

export function adoptStatus(adopted: number): string {
  return `adopted ${adopted} file change(s)`;
}

const TERMINAL = new Set(['completed', 'failed', 'cancelled']);

export function isRunningArm(arm: ArmRecord): boolean {
  return arm.state !== undefined && !TERMINAL.has(arm.state);
}

/** Every 2 s while an arm runs, every 8 s once all have finished. */
export function refreshInterval(arms: readonly ArmRecord[] | undefined): number {
  return (arms ?? []).some(isRunningArm) ? 2000 : 8000;
}

export function canAdopt(arm: ArmRecord): boolean {
  return arm.state !== undefined && TERMINAL.has(arm.state) && arm.changes.length > 0;
}

export type ArmTone = 'good' | 'bad' | 'neutral';

export function armTone(arm: ArmRecord): ArmTone {
  if (arm.checks === true) return 'good';
  if (arm.checks === false || arm.state === 'failed') return 'bad';
  return 'neutral';
}

/** "completed · $0.012 · checks ✓ · 2 files changed". */
export function armLine(arm: ArmRecord): string {
  const checks = arm.checks === null ? '—' : arm.checks ? '✓' : '✗';
  const count = arm.changes.length;
  return `${arm.state ?? 'no run'} · $${arm.costUsd.toFixed(3)} · checks ${checks} · ${count} file${count === 1 ? '' : 's'} changed`;
}

export function changeMark(kind: string): string {
  return kind === 'added' ? '+' : kind === 'removed' ? '−' : '~';
}
