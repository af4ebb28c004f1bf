import type { RunEvent } from '../../core/agent/api/runTypes';
import { num, optionalText, text } from './runEvents';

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
function toolArgument(args: unknown): string {
  if (typeof args !== 'object' || args === null) return '';
  const record = args as Record<string, unknown>;
  if (typeof record.file_path === 'string') return record.file_path;
  if (typeof record.command === 'string') return record.command;
  if (typeof record.pattern === 'string') return `/${record.pattern}/`;
  return '';
}

const cut = (value: string, limit: number) => (value.length > limit ? `${value.slice(0, limit)}…` : value);

const list = (value: unknown): readonly Record<string, unknown>[] =>
  Array.isArray(value) ? value.filter((item): item is Record<string, unknown> => typeof item === 'object' && item !== null) : [];

const PAYMENT_OUTCOMES: Record<string, string> = { paid: 'Paid', refused: 'Purchase refused', declined: 'Purchase declined' };
const DECIDERS: Record<string, string> = { person: 'you decided', judge: 'the judge', dial: 'your setting' };
const FAST_KINDS: Record<string, string> = { compact: 'shortened output', reflex: 'progress check' };

/** Dollars with four decimals below one cent, else two. */
export function smallMoney(usd: number): string {
  return `$${usd < 0.01 ? usd.toFixed(4) : usd.toFixed(2)}`;
}

function paymentTooltip(event: RunEvent['event']): string {
  const need = text(event.need);
  const judge = event.judge;
  if (typeof judge !== 'object' || judge === null) return need;
  const { provider, source, answers } = judge as Record<string, unknown>;
  const entries = Object.entries(typeof answers === 'object' && answers !== null ? answers : {}).map(
    ([key, value]) => `${key.replace('_', ' ')} ${String(value)}`,
  );
  return `${need}\n\nJudged by ${text(provider)} (${text(source)} confidence): ${entries.join(', ')}`;
}

/**
 * The one-line rows of the transcript; null for kinds shown otherwise (text, thinking, completion) or
 * not at all.
 */
export function eventLine(event: RunEvent['event']): EventLine | null {
  switch (event.type) {
    case 'tool_call': {
      const argument = toolArgument(event.args);
      return { text: cut(`▸ ${text(event.name)}${argument === '' ? '' : ` ${argument}`}`, MAX_ARGUMENT), tone: 'plain' };
    }
    case 'tool_result':
      return event.isError === true
        ? { text: `✗ ${text(event.name)}: ${text(event.summary)}`, tone: 'red' }
        : { text: `✓ ${text(event.name)}`, tone: 'plain' };
    case 'fragment_update':
      return { text: `✎ ${text(event.filePath)}`, tone: 'blue' };
    case 'memory_recalled': {
      const items = list(event.items);
      return {
        text: `🧠 recalled${event.afterFailure === true ? ' for the fix' : ''}: ${items.map((item) => text(item.title)).join('; ')}`,
        tone: 'dim',
        tooltip: items.map((item) => `[${text(item.scope)}/${text(item.kind)}] ${text(item.title)}`).join('\n'),
      };
    }
    case 'memory_saved':
      return {
        text: `🧠 remembered (${text(event.scope)}): ${list(event.items).map((item) => `[${text(item.kind)}] ${text(item.title)}`).join('; ')}`,
        tone: 'dim',
      };
    case 'verification': {
      const attempt = num(event.attempt);
      return {
        text: `${event.pass === true ? '✓' : '✗'} ${text(event.kind)} check ${attempt > 1 ? `(attempt ${attempt}) ` : ''}— ${text(event.summary)}`,
        tone: event.pass === true ? 'green' : 'amber',
      };
    }
    case 'decision_made': {
      const point = text(event.point) === 'approval_risk' ? 'approval' : text(event.point);
      return {
        text: `⚡ ${point}: ${text(event.summary)}`,
        tone: event.applied === true ? 'green' : 'plain',
        tooltip: `System One · ${text(event.provider)} · ${optionalText(event.confidenceSource) ?? '?'} confidence`,
      };
    }
    case 'fast': {
      const kind = FAST_KINDS[text(event.kind)] ?? text(event.kind);
      const ok = event.ok === true;
      const note = optionalText(event.note);
      return {
        text: `⚡ fast ${kind}${ok ? ` · ${(num(event.ms) / 1000).toFixed(1)}s` : ` not used: ${note ?? 'failed'}`}`,
        tone: ok ? 'blue' : 'plain',
        ...(note !== undefined ? { tooltip: note } : {}),
      };
    }
    case 'payment': {
      const outcome = text(event.outcome);
      const decider = DECIDERS[text(event.by)] ?? 'a limit';
      return {
        text: `${PAYMENT_OUTCOMES[outcome] ?? 'Purchase failed'} · ${smallMoney(num(event.usd))} · ${text(event.host)}`,
        detail: ` · ${decider}: ${text(event.reason)}`,
        tone: outcome === 'paid' ? 'green' : outcome === 'refused' || outcome === 'declined' ? 'amber' : 'red',
        tooltip: paymentTooltip(event),
      };
    }
    case 'reverted':
      return { text: `↶ undone: ${(Array.isArray(event.files) ? event.files : []).map(text).join(', ')}`, tone: 'amber' };
    case 'guardrail':
      return text(event.kind) === 'permission_denied'
        ? { text: `⊘ denied: ${text(event.detail)}`, tone: 'grey' }
        : { text: `⚠ ${text(event.kind)}: ${text(event.detail)} → ${text(event.action)}`, tone: 'amber' };
    case 'session':
      return {
        text: `${text(event.engine)} · ${text(event.model)} · tools: ${(Array.isArray(event.tools) ? event.tools : []).map(text).join(', ')}`,
        tone: 'dim',
      };
    default:
      return null;
  }
}

/** The words of a thinking block. */
export function wordCount(value: string): number {
  const trimmed = value.trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/).length;
}
