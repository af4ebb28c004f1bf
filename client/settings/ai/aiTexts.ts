import type { EngineFlow, EngineRecord } from '../../core/agent/api/generalTypes';
import type { AccountsView, AiAccount } from '../../core/settings/aiAccounts';
import { aiProviders, providerById, type AiProvider } from '../../core/settings/aiProviders';

// What the "AI for the agent" section says about engines, accounts and the add form, kept apart from the
// components so that the rules can be read and tested as tables.

export type Tone = 'todo' | 'warn' | 'good';

export interface Badge {
  readonly tone: Tone;
  readonly text: string;
}

/** The message of an engine's check with this code, if the engine reports one. */
export function checkMessage(record: EngineRecord | undefined, code: string): string | undefined {
  return record?.checks?.find((check) => check.code === code)?.message;
}

const hasCheck = (record: EngineRecord, code: string) => record.checks?.some((check) => check.code === code) ?? false;

/** The badge of Claude Code or the Codex CLI, by the prefix of its check codes. */
export function externalEngineBadge(record: EngineRecord | undefined, prefix: string): Badge {
  if (record === undefined) return { tone: 'todo', text: 'checking…' };
  if (hasCheck(record, `${prefix}_missing`)) return { tone: 'todo', text: 'not installed' };
  if (hasCheck(record, `${prefix}_auth_required`)) return { tone: 'todo', text: 'not signed in' };
  return { tone: record.status === 'warn' ? 'warn' : 'good', text: checkMessage(record, `${prefix}_ready`) ?? 'signed in' };
}

/** The badge of the built-in agent: the active account, or what is missing. */
export function piBadge(view: AccountsView | undefined): Badge {
  const active = view?.list.find((account) => account.id === view.active);
  if (active === undefined) return { tone: 'todo', text: 'sign in or add a key' };
  const what = active.provider === 'openai-codex' ? 'signed in with ChatGPT' : `ready · ${active.label}`;
  return { tone: 'good', text: `${what} · ${active.modelId}` };
}

/** Whether the Codex CLI card is shown: only when the agent found the CLI on this computer. */
export function showsCodex(engines: readonly EngineRecord[] | undefined): boolean {
  const codex = engines?.find((engine) => engine.id === 'codex');
  return codex !== undefined && !hasCheck(codex, 'codex_missing');
}

export type PanelContent = 'checking' | 'installing' | 'signing-in' | 'missing' | 'signed-out' | 'ready';

/** Which of its contents an engine panel shows; a running flow comes before everything else. */
export function panelContent(record: EngineRecord | undefined, prefix: string): PanelContent {
  if (record === undefined) return 'checking';
  if (record.flow?.status === 'running') return record.flow.kind === 'install' ? 'installing' : 'signing-in';
  if (hasCheck(record, `${prefix}_missing`)) return 'missing';
  if (hasCheck(record, `${prefix}_auth_required`)) return 'signed-out';
  return 'ready';
}

/** The line of a flow that ended in an error; a cancelled one says nothing. */
export function flowFailure(flow: EngineFlow | undefined): string | null {
  if (flow === undefined || flow.status !== 'error') return null;
  const error = flow.error ?? '';
  if (error === 'cancelled') return null;
  return `${flow.kind === 'install' ? 'The install' : 'Sign-in'} did not finish: ${error}`;
}

/** The empty model choice: "Default (as set in Claude Code)" for an engine labelled "Claude Code (CLI)". */
export function defaultModelLabel(engineLabel: string): string {
  const cut = engineLabel.indexOf(' (');
  return `Default (as set in ${cut === -1 ? engineLabel : engineLabel.slice(0, cut)})`;
}

/** Whether any engine has an install or a sign-in running, which keeps the engines read polling. */
export function flowRunning(engines: readonly EngineRecord[] | undefined): boolean {
  return engines?.some((engine) => engine.flow?.status === 'running') ?? false;
}

// ---- accounts

export const LIGHTNING_WARNING =
  'Removing this deletes the key of the balance from this computer. What is still at the node can then never be reached. Take it out first (Withdraw, below) if anything is left.';
export const WALLET_WARNING =
  "Removing this deletes the wallet's key from this computer. USDC still in the wallet and what is left of its Venice balance can then never be reached. Save the key first (below) if anything is left.";

/** The title of an account row. */
export function accountTitle(account: AiAccount, ended: boolean): string {
  if (ended) return 'ChatGPT sign-in has ended';
  const auth = providerById(account.provider)?.auth;
  if (account.provider === 'openai-codex') return 'Signed in with ChatGPT';
  if (auth === 'wallet') return "Venice, paid from the agent's hot wallet";
  if (auth === 'lightning') return 'Routstr, paid with bitcoin';
  if (account.provider === 'tessary') return 'Tessary agent, paid in Credits';
  return `${account.label} — key saved`;
}

/** A choice of models: the current one first, then the list without repeating it. */
export function modelChoices(current: string, list: readonly string[]): string[] {
  return [current, ...list.filter((model) => model !== current)].filter((model, at, all) => all.indexOf(model) === at);
}

/** The hosted-agent line of a `tessary` row. */
export function hostedLine(
  hosted: { available?: boolean; prices?: Readonly<Record<string, { inputCredits: number; outputCredits: number }>> } | undefined,
  modelId: string,
): string | null {
  if (hosted === undefined) return null;
  if (hosted.available !== true) {
    return 'Not available right now. Runs fall back to nothing: choose another account for the time being.';
  }
  const price = hosted.prices?.[modelId];
  if (price === undefined) return null;
  return `Each request costs Credits by what it used: about ${price.inputCredits} Credits per million tokens read and ${price.outputCredits} written with this model. Your own AI account, below, costs no Credits.`;
}

/** The hosted model to start a `tessary` account with: the provider's default when listed, else the first. */
export function hostedModel(models: readonly string[]): string | undefined {
  const preferred = providerById('tessary')?.defaultModel;
  return preferred !== undefined && models.includes(preferred) ? preferred : models[0];
}

// ---- the add form

/** The providers the add form offers: every one but the sign-ins, which have their own buttons. */
export const addableProviders: readonly AiProvider[] = aiProviders.filter(
  (provider) => provider.auth !== 'oauth' && provider.auth !== 'session',
);

export const CUSTOM_BASE_URL = 'http://127.0.0.1:11434/v1';

/** The model the form adds: the user's choice, else the first listed when the list lacks the default. */
export function formModel(row: AiProvider, choice: string, list: readonly string[]): string {
  if (choice !== '') return choice;
  const first = list[0];
  return first !== undefined && !list.includes(row.defaultModel) ? first : row.defaultModel;
}

export function keyPlaceholder(row: AiProvider): string {
  return row.keyHint === '' ? 'API key (optional)' : row.keyHint;
}

export function submitLabel(row: AiProvider): string {
  return row.auth === 'wallet' ? "Create the agent's hot wallet" : 'Add';
}

export function keyStorageNote(row: AiProvider): string {
  const what =
    row.auth === 'wallet' ? "The wallet's key is" : row.auth === 'lightning' ? 'The key of the balance is' : 'Keys are';
  return `${what} stored in your computer's keychain and sent only to the agent running on this computer.`;
}

/** Why the form cannot be sent as it is, or null. */
export function submitProblem(row: AiProvider, key: string): string | null {
  return row.auth === 'api_key' && key.trim() === '' ? 'Paste the key first.' : null;
}
