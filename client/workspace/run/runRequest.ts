import { agentApi } from '../../core/agent/api/agentApi';
import type { ProjectRecord } from '../../core/agent/api/projectTypes';
import type { RunRequest } from '../../core/agent/api/runTypes';
import { secretStore, type SecretStore } from '../../core/host/secretStore';
import { aiAccounts, type AiAccounts } from '../../core/settings/aiAccounts';
import { fastModeSetting } from '../../core/settings/fastModeSetting';
import { pluginsForRun } from '../../core/settings/pluginsForRun';
import { projectEngineStore } from '../../core/settings/projectEngineStore';
import { reasoningLevel } from '../../core/settings/reasoningLevel';
import { runBudget } from '../../core/settings/runBudget';
import { accountTokens, type SessionTokens } from '../../core/settings/session';
import { spendingSettings, type SpendingSettings } from '../../core/settings/spendingSettings';
import { systemOneProviders, type SystemOneProviders } from '../../core/settings/systemOneProviders';
import type { CodeSelection } from '../workspaceWiring';
import { chooseEngine, resolveRunEngine } from './chooseEngine';
import type { PreparedRun } from './runController';

export interface Assignment {
  readonly experiment: string;
  readonly arm: string;
  readonly variant?: unknown;
  readonly prompts?: unknown;
}

/** Where each field of a run request comes from. */
export interface RunRequestSources {
  readonly project: (id: string) => Promise<ProjectRecord>;
  readonly accounts: Pick<AiAccounts, 'getEngine' | 'getActiveId' | 'list' | 'resolve' | 'providerFor'>;
  readonly projectChoice: (projectId: string) => ReturnType<typeof projectEngineStore.get>;
  readonly session: SessionTokens;
  readonly budget: () => object;
  readonly thinking: () => string;
  readonly fast: (session: SessionTokens) => Promise<{ accessToken: string } | undefined>;
  readonly systemOne: Pick<SystemOneProviders, 'resolve'>;
  readonly spending: Pick<SpendingSettings, 'forRun'>;
  readonly plugins: () => Promise<Record<string, Record<string, string>> | undefined>;
  readonly secrets: Pick<SecretStore, 'get'>;
  /** The hosted experiment assignment; null when none applies. Absent until the hosted client exists. */
  readonly assignment?: (engine: string, template: string | undefined) => Promise<Assignment | null>;
  /** The project's connected apps that can be used; absent until the hosted client exists. */
  readonly services?: (projectId: string) => Promise<readonly string[] | undefined>;
}

export const runRequestSources: RunRequestSources = {
  project: agentApi.projects.get,
  accounts: aiAccounts,
  projectChoice: (projectId) => projectEngineStore.get(projectId),
  session: accountTokens,
  budget: () => runBudget.get(),
  thinking: () => reasoningLevel.get(),
  fast: (session) => fastModeSetting.forRun(session),
  systemOne: systemOneProviders,
  spending: spendingSettings,
  plugins: () => pluginsForRun(),
  secrets: secretStore,
};

/** Members whose value is undefined are left out of the request. */
function present<T extends Record<string, unknown>>(fields: T): T {
  return Object.fromEntries(Object.entries(fields).filter(([, value]) => value !== undefined)) as T;
}

/** Builds the body of `runs.create` for a prompt, field by field. */
export async function prepareRun(
  sources: RunRequestSources,
  projectId: string,
  prompt: string,
  selection: CodeSelection | null,
): Promise<PreparedRun> {
  const project = await sources.project(projectId).catch(() => null);
  const inCloud = project?.cloud?.provider !== undefined;
  const template = project?.template || undefined;

  const [defaultEngine, activeAccountId, accounts] = await Promise.all([
    sources.accounts.getEngine(),
    sources.accounts.getActiveId(),
    sources.accounts.list(),
  ]);
  const answer = chooseEngine({ projectChoice: sources.projectChoice(projectId), defaultEngine, activeAccountId, accounts, inCloud });
  const { engine, provider } = await resolveRunEngine(answer, sources.accounts);

  const assignment = (await sources.assignment?.(engine, template).catch(() => null)) ?? null;
  const services = inCloud ? undefined : await sources.services?.(projectId).catch(() => undefined);

  const accessToken = await sources.session.accessToken();
  const githubToken = project?.github !== undefined ? await sources.secrets.get('github.token').catch(() => null) : null;

  const request = present({
    prompt: prompt.trim(),
    projectId,
    engine,
    provider,
    plugins: await sources.plugins().catch(() => undefined),
    experiment: assignment === null ? undefined : { key: assignment.experiment, arm: assignment.arm },
    variant: assignment?.variant,
    prompts: assignment?.prompts,
    budget: sources.budget(),
    thinking: sources.thinking(),
    selection: selection ?? undefined,
    systemOne: await sources.systemOne.resolve(),
    fast: await sources.fast(sources.session),
    spending: inCloud ? undefined : await sources.spending.forRun(),
    worlds: accessToken === null ? undefined : { accessToken },
    services: services !== undefined && services.length > 0 ? services : undefined,
    github: githubToken !== null && githubToken !== '' ? { token: githubToken } : undefined,
  }) as RunRequest;
  return { request, engine, template, inCloud, services: services?.length ?? 0 };
}
