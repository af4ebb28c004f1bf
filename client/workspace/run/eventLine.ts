import type { DecisionMadeEvent, PaymentEvent, RunEventBody, ToolArgs } from '../../core/agent/api/runEvent';

export type LineTone = 'plain' | 'dim' | 'green' | 'red' | 'amber' | 'blue' | 'grey';

/** How a one-line transcript row reads. */
export interface EventLine {
  readonly text: string;
  readonly tone: LineTone;
  /** Shown after the text in grey. */
  readonly detail?: string;
  readonly tooltip?: string;
}

const MAX_ARGUMENT = 80;

/** The argument a tool call row names: a file, else a command, else a search pattern. */
function toolArgument(args: ToolArgs): string {
  if (args.file_path !== undefined) return args.file_path;
  if (args.command !== undefined) return args.command;
  if (args.pattern !== undefined) return `/${args.pattern}/`;
  return '';
}

const cut = (value: string, limit: number) => (value.length > limit ? `${value.slice(0, limit)}…` : value);

const PAYMENT_OUTCOMES: Record<string, string> = { paid: 'Paid', refused: 'Purchase refused', declined: 'Purchase declined' };
const DECIDERS: Record<string, string> = { person: 'you decided', judge: 'the judge', dial: 'your setting' };
const FAST_KINDS: Record<string, string> = { compact: 'shortened output', reflex: 'progress check' };

/** Dollars with four decimals below one cent, else two. */
export function smallMoney(usd: number): string {
  return `$${usd < 0.01 ? usd.toFixed(4) : usd.toFixed(2)}`;
}

function paymentTooltip({ need, judge }: PaymentEvent): string {
  if (judge === undefined) return need;
  const entries = Object.entries(judge.answers).map(([key, value]) => `${key.replace('_', ' ')} ${String(value)}`);
  return `${need}\n\nJudged by ${judge.provider} (${judge.source} confidence): ${entries.join(', ')}`;
}

/** What System One was asked and said, on a line of its own, when the event tells. */
function judgementDetail({ question, answer, confidence, ms }: DecisionMadeEvent): string {
  if (question === undefined) return '';
  const said = answer === undefined ? 'no answer' : `${answer}${confidence === undefined ? '' : ` (${confidence.toFixed(2)})`}`;
  return `\n${question} → ${said}${ms === undefined ? '' : ` · ${Math.round(ms)} ms`}`;
}

/**
 * The one-line rows of the transcript; null for kinds shown otherwise (text, thinking, completion) or
 * not at all.
 */
export function eventLine(event: RunEventBody): EventLine | null {
  switch (event.type) {
    case 'tool_call': {
      const argument = toolArgument(event.args);
      return { text: cut(`▸ ${event.name}${argument === '' ? '' : ` ${argument}`}`, MAX_ARGUMENT), tone: 'plain' };
    }
    case 'tool_result':
      return event.isError ? { text: `✗ ${event.name}: ${event.summary}`, tone: 'red' } : { text: `✓ ${event.name}`, tone: 'plain' };
    case 'fragment_update':
      return { text: `✎ ${event.filePath}`, tone: 'blue' };
    case 'memory_recalled':
      return {
        text: `🧠 recalled${event.afterFailure ? ' for the fix' : ''}: ${event.items.map((item) => item.title).join('; ')}`,
        tone: 'dim',
        tooltip: event.items.map((item) => `[${item.scope}/${item.kind}] ${item.title}`).join('\n'),
      };
    case 'memory_saved':
      return {
        text: `🧠 remembered (${event.scope}): ${event.items.map((item) => `[${item.kind}] ${item.title}`).join('; ')}`,
        tone: 'dim',
      };
    case 'verification':
      return {
        text: `${event.pass ? '✓' : '✗'} ${event.kind} check ${event.attempt > 1 ? `(attempt ${event.attempt}) ` : ''}— ${event.summary}`,
        tone: event.pass ? 'green' : 'amber',
      };
    case 'decision_made': {
      const point = event.point === 'approval_risk' ? 'approval' : event.point;
      return {
        text: `⚡ ${point}: ${event.summary}`,
        tone: event.applied ? 'green' : 'plain',
        tooltip: `System One · ${event.provider} · ${event.confidenceSource ?? '?'} confidence${judgementDetail(event)}`,
      };
    }
    case 'fast': {
      const kind = FAST_KINDS[event.kind] ?? event.kind;
      const { ok, note } = event;
      return {
        text: `⚡ fast ${kind}${ok ? ` · ${(event.ms / 1000).toFixed(1)}s` : ` not used: ${note ?? 'failed'}`}`,
        tone: ok ? 'blue' : 'plain',
        ...(note !== undefined ? { tooltip: note } : {}),
      };
    }
    case 'payment': {
      const { outcome } = event;
      const decider = DECIDERS[event.by] ?? 'a limit';
      return {
        text: `${PAYMENT_OUTCOMES[outcome] ?? 'Purchase failed'} · ${smallMoney(event.usd)} · ${event.host}`,
        detail: ` · ${decider}: ${event.reason}`,
        tone: outcome === 'paid' ? 'green' : outcome === 'refused' || outcome === 'declined' ? 'amber' : 'red',
        tooltip: paymentTooltip(event),
      };
    }
    case 'reverted':
      return { text: `↶ undone: ${event.files.join(', ')}`, tone: 'amber' };
    case 'guardrail':
      return event.kind === 'permission_denied'
        ? { text: `⊘ denied: ${event.detail}`, tone: 'grey' }
        : { text: `⚠ ${event.kind}: ${event.detail} → ${event.action}`, tone: 'amber' };
    case 'session':
      return { text: `${event.engine} · ${event.model} · tools: ${event.tools.join(', ')}`, tone: 'dim' };
    default:
      return null;
  }
}
/** The words of a thinking block. */
export function wordCount(value: string): number {
  const trimmed = value.trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/).length;
}
