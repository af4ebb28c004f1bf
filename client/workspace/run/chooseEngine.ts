import { isApiKeyAccount, type AiAccount, type AiAccounts, type Engine, type RunProvider } from '../../core/settings/aiAccounts';
import { providerById } from '../../core/settings/aiProviders';
import type { EngineChoice } from '../../core/settings/projectEngineStore';

export type ChoiceOrigin = 'project' | 'default' | 'cloud';

export interface EngineAnswer {
  readonly choice: EngineChoice | null;
  readonly origin: ChoiceOrigin;
}

export interface EngineSituation {
  readonly projectChoice: EngineChoice | null;
  readonly defaultEngine: Engine;
  readonly activeAccountId: string | null;
  readonly accounts: readonly AiAccount[];
  readonly inCloud: boolean;
}

const isValid = (choice: EngineChoice | null, accounts: readonly AiAccount[]): choice is EngineChoice =>
  choice !== null && (choice.engine !== 'pi' || accounts.some((account) => account.id === choice.accountId));

/** The choice that applies when the project has none of its own. */
export function defaultChoice(defaultEngine: Engine, activeAccountId: string | null): EngineChoice | null {
  if (defaultEngine !== 'pi') return { engine: defaultEngine };
  return activeAccountId === null ? null : { engine: 'pi', accountId: activeAccountId };
}

/** Whether a choice runs the built-in agent on an API-key account (the only kind a cloud project can use). */
export function runsOnApiKey(choice: EngineChoice | null, accounts: readonly AiAccount[]): boolean {
  if (choice === null || choice.engine !== 'pi') return false;
  const account = accounts.find((candidate) => candidate.id === choice.accountId);
  return account !== undefined && isApiKeyAccount(account);
}

/**
 * Which engine runs the project: its own valid choice, else the default, and for a project in the cloud
 * the first API-key account when the choice would have to stay on this computer.
 */
export function chooseEngine(situation: EngineSituation): EngineAnswer {
  const { projectChoice, accounts } = situation;
  const fallback = defaultChoice(situation.defaultEngine, situation.activeAccountId);
  const answer: EngineAnswer = isValid(projectChoice, accounts)
    ? { choice: projectChoice, origin: 'project' }
    : { choice: isValid(fallback, accounts) ? fallback : null, origin: 'default' };
  if (!situation.inCloud || runsOnApiKey(answer.choice, accounts)) return answer;
  const apiKeyAccount = accounts.find(isApiKeyAccount);
  return apiKeyAccount === undefined ? answer : { choice: { engine: 'pi', accountId: apiKeyAccount.id }, origin: 'cloud' };
}

/** The engine and provider a run is sent with. */
export async function resolveRunEngine(
  answer: EngineAnswer,
  accounts: Pick<AiAccounts, 'resolve' | 'providerFor'>,
): Promise<{ engine: Engine; provider?: RunProvider }> {
  const { choice } = answer;
  if (choice === null) {
    // Without an account of its own, a signed-in user still runs on the hosted agent.
    const hosted = await accounts.providerFor('pi');
    return hosted === null ? { engine: 'pi' } : { engine: 'pi', provider: hosted };
  }
  const provider =
    choice.engine === 'pi' ? await accounts.resolve(choice.accountId ?? '') : await accounts.providerFor(choice.engine);
  return provider === null ? { engine: choice.engine } : { engine: choice.engine, provider };
}

/** "ChatGPT sign-in", or the provider's label without its "API key" ending, then the model. */
export function accountLabel(account: AiAccount): string {
  const provider =
    account.provider === 'openai-codex'
      ? 'ChatGPT sign-in'
      : (providerById(account.provider)?.label ?? account.provider).replace(/ \(API key\)$| API key$/, '');
  return `${provider} · ${account.modelId}`;
}

/** How the picker names a choice. */
export function describeChoice(
  choice: EngineChoice | null,
  accounts: readonly AiAccount[],
  engineModels: Readonly<Record<string, string | null>>,
): string {
  if (choice === null) return 'nothing set up';
  if (choice.engine === 'pi') {
    const account = accounts.find((candidate) => candidate.id === choice.accountId);
    return `Tessary agent · ${account === undefined ? '' : accountLabel(account)}`;
  }
  const name = choice.engine === 'claude-code' ? 'Claude Code' : 'Codex CLI';
  const model = engineModels[choice.engine];
  return model === null || model === undefined ? name : `${name} · ${model}`;
}
