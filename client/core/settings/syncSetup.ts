import { queryOptions } from '@tanstack/react-query';
import { agentApi } from '../agent/api/agentApi';
import type { SetupRecord } from '../agent/api/settingsTypes';
import { accountKeys, aiAccounts, ENGINES, type AccountsView, type AiAccounts, type Engine } from './aiAccounts';

// The agent service keeps a setup record of its own that its command-line tool `tess` reads and writes. The
// account view is read through `syncSetup`, so every refresh of the view brings the two back in line: a
// change made with `tess` is taken over here, any other difference is written from here.

/** What the account view needs of the agent's setup record. */
export interface SetupApi {
  get(): Promise<SetupRecord | null | undefined>;
  put(record: Record<string, unknown>): Promise<unknown>;
}

type Keeper = Pick<
  AiAccounts,
  'snapshot' | 'setEngine' | 'setEngineModel' | 'setActive' | 'setModel' | 'list' | 'add'
>;

interface WantedRecord {
  engine: Engine;
  models: Record<string, string>;
  account?: { provider: string; modelId: string; baseUrl?: string };
}

/** The record the agent should hold for this view of the accounts. */
export function wantedRecord(view: AccountsView): WantedRecord {
  const models: Record<string, string> = {};
  for (const engine of ['claude-code', 'codex'] as const) {
    const model = view.engineModels[engine];
    if (model !== null) models[engine] = model;
  }
  const active = view.list.find((account) => account.id === view.active);
  return {
    engine: view.engine,
    models,
    ...(active === undefined
      ? {}
      : {
          account: {
            provider: active.provider,
            modelId: active.modelId,
            ...(active.baseUrl !== undefined && active.baseUrl !== '' ? { baseUrl: active.baseUrl } : {}),
          },
        }),
  };
}

/** Only the models that name something count: the agent may list an engine with null. */
function setModels(models: SetupRecord['models']): [string, string][] {
  return Object.entries(models ?? {})
    .filter((entry): entry is [string, string] => typeof entry[1] === 'string' && entry[1] !== '')
    .sort(([a], [b]) => a.localeCompare(b));
}

/** Two records are the same when their engine, models and account are. */
export function sameRecord(a: SetupRecord, b: SetupRecord): boolean {
  const modelsA = setModels(a.models);
  const modelsB = setModels(b.models);
  const sameModels =
    modelsA.length === modelsB.length && modelsA.every(([engine, model], at) => modelsB[at]?.[0] === engine && modelsB[at]?.[1] === model);
  const accountA = a.account;
  const accountB = b.account;
  const sameAccount =
    accountA === undefined || accountB === undefined
      ? accountA === accountB
      : accountA.provider === accountB.provider &&
        accountA.modelId === accountB.modelId &&
        (accountA.baseUrl ?? '') === (accountB.baseUrl ?? '');
  return (a.engine ?? 'pi') === (b.engine ?? 'pi') && sameModels && sameAccount;
}

const isEngine = (value: unknown): value is Engine => (ENGINES as readonly unknown[]).includes(value);

/** Takes over a record that `tess` wrote. */
async function adopt(accounts: Keeper, record: SetupRecord): Promise<void> {
  if (isEngine(record.engine)) await accounts.setEngine(record.engine);
  for (const engine of ['claude-code', 'codex'] as const) {
    const model = record.models?.[engine];
    if (typeof model === 'string' && model !== '') await accounts.setEngineModel(engine, model);
  }
  const wanted = record.account;
  if ((record.engine ?? 'pi') !== 'pi' || wanted === undefined || wanted === null) return;
  let account = (await accounts.list()).find((candidate) => candidate.provider === wanted.provider);
  if (account === undefined && wanted.provider === 'openai-codex') {
    account = await accounts.add({ provider: 'openai-codex', model: wanted.modelId });
  }
  if (account === undefined) return;
  await accounts.setActive(account.id);
  if (typeof wanted.modelId === 'string' && wanted.modelId !== '' && account.modelId !== wanted.modelId) {
    await accounts.setModel(account.id, wanted.modelId);
  }
}

/**
 * The reader of the account view. Failures of the agent are ignored, so the settings still work while the
 * agent service cannot be reached.
 */
export async function syncSetup(accounts: Keeper, setup: SetupApi): Promise<AccountsView> {
  const view = await accounts.snapshot();
  const wanted = wantedRecord(view);
  try {
    const current = await setup.get();
    const present = typeof current === 'object' && current !== null;
    if (present && current.by === 'tess' && !sameRecord(current, wanted)) {
      await adopt(accounts, current);
      const fresh = await accounts.snapshot();
      await setup.put({ ...wantedRecord(fresh) }).catch(() => undefined);
      return fresh;
    }
    if (!present || current.by === 'tess' || !sameRecord(current, wanted)) await setup.put({ ...wanted });
  } catch {
    // The agent keeps its old record until the next refresh.
  }
  return view;
}

/** The account view the screens read; invalidating `accountKeys.all()` reads it again. */
export const accountsView = queryOptions({
  queryKey: accountKeys.all(),
  queryFn: () => syncSetup(aiAccounts, agentApi.setup),
});
