import { secretStore, type SecretStore } from '../host/secretStore';
import { agentApi } from '../agent/api/agentApi';
import { providerById } from './aiProviders';
import { accountTokens, type SessionTokens } from './session';

// The user's AI accounts and the engine choice, kept in the secret store: the index of accounts, the active
// one, one secret per account, the chosen engine and the model of each outside engine.

export const ENGINES = ['pi', 'claude-code', 'codex'] as const;
export type Engine = (typeof ENGINES)[number];

export interface AiAccount {
  readonly id: string;
  readonly provider: string;
  readonly label: string;
  readonly modelId: string;
  /** ISO 8601. */
  readonly createdAt: string;
  /** The endpoint of a custom account, the node of a Routstr account. */
  readonly baseUrl?: string;
}

/** The provider a run is sent with. */
export interface RunProvider {
  readonly provider: string;
  readonly modelId: string;
  readonly apiKey?: string;
  readonly baseUrl?: string;
  readonly walletKey?: string;
}

const INDEX = 'accounts.index';
const ACTIVE = 'accounts.active';
const ENGINE = 'engine.active';
const keyName = (id: string) => `account.${id}.key`;
const engineModelName = (engine: string) => `engine.${engine}.model`;

const LOCAL_BASE_URL = /^https?:\/\/(127\.|localhost|\[::1\]|0\.0\.0\.0|10\.|192\.168\.|172\.(1[6-9]|2\d|3[01])\.)/i;

/** Whether an endpoint is on this computer or the local network. */
export function isLocalBaseUrl(baseUrl: string): boolean {
  return LOCAL_BASE_URL.test(baseUrl);
}

/**
 * Whether the account pays per use with a key that works from anywhere: its provider takes API keys, or it
 * is a custom endpoint that is not local. Only such accounts can run a project in the cloud.
 */
export function isApiKeyAccount(account: AiAccount): boolean {
  const auth = providerById(account.provider)?.auth;
  if (auth === 'api_key') return true;
  return auth === 'custom' && account.baseUrl !== undefined && account.baseUrl !== '' && !isLocalBaseUrl(account.baseUrl);
}

function isAccount(value: unknown): value is AiAccount {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.id === 'string' && typeof record.provider === 'string';
}

function parseIndex(text: string | null): AiAccount[] {
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(isAccount).map((account) => ({
      ...account,
      label: typeof account.label === 'string' ? account.label : '',
      modelId: typeof account.modelId === 'string' ? account.modelId : '',
    }));
  } catch {
    return [];
  }
}

/** The account view the screens read under the query key `accounts`. */
export interface AccountsView {
  readonly list: readonly AiAccount[];
  readonly active: string | null;
  readonly engine: Engine;
  readonly engineModels: { readonly 'claude-code': string | null; readonly codex: string | null };
}

/**
 * Query keys of reads made from the stored accounts; invalidating `all()` refreshes every one of them.
 */
export const accountKeys = {
  all: () => ['accounts'] as const,
  missing: () => ['accounts', 'missing'] as const,
  signedIn: () => ['accounts', 'signed-in'] as const,
};

export interface AddAccount {
  readonly provider: string;
  readonly secret?: string;
  readonly model?: string;
  readonly label?: string;
  readonly baseUrl?: string;
}

export class AiAccounts {
  readonly #secrets: SecretStore;
  readonly #session: SessionTokens;
  readonly #hostedModels: () => Promise<{ available: boolean; models: readonly string[] } | null>;

  constructor(
    secrets: SecretStore = secretStore,
    session: SessionTokens = accountTokens,
    hostedModels: () => Promise<{ available: boolean; models: readonly string[] } | null> = async () => {
      const reply = await agentApi.hostedAgent();
      return { available: reply.available === true, models: Array.isArray(reply.models) ? reply.models : [] };
    },
  ) {
    this.#secrets = secrets;
    this.#session = session;
    this.#hostedModels = hostedModels;
  }

  async getEngine(): Promise<Engine> {
    const stored = await this.#secrets.get(ENGINE);
    return (ENGINES as readonly string[]).includes(stored ?? '') ? (stored as Engine) : 'pi';
  }

  setEngine(engine: Engine): Promise<void> {
    return this.#secrets.set(ENGINE, engine);
  }

  async getEngineModel(engine: Engine): Promise<string | null> {
    const stored = await this.#secrets.get(engineModelName(engine));
    return stored === null || stored === '' ? null : stored;
  }

  /** Nothing deletes the entry, so the engine's own default applies. */
  setEngineModel(engine: Engine, model: string | null): Promise<void> {
    return model === null || model === ''
      ? this.#secrets.delete(engineModelName(engine))
      : this.#secrets.set(engineModelName(engine), model);
  }

  async list(): Promise<AiAccount[]> {
    return parseIndex(await this.#secrets.get(INDEX));
  }

  async getActiveId(): Promise<string | null> {
    const stored = await this.#secrets.get(ACTIVE);
    return stored === null || stored === '' ? null : stored;
  }

  setActive(id: string): Promise<void> {
    return this.#secrets.set(ACTIVE, id);
  }

  walletKey(id: string): Promise<string | null> {
    return this.#secrets.get(keyName(id));
  }

  async add(request: AddAccount): Promise<AiAccount> {
    const row = providerById(request.provider);
    if (row === undefined) throw new Error(`Unknown provider ${request.provider}.`);
    const account: AiAccount = {
      id: crypto.randomUUID().slice(0, 8),
      provider: row.id,
      label: request.label ?? row.label,
      modelId: request.model ?? row.defaultModel,
      createdAt: new Date().toISOString(),
      ...(request.baseUrl !== undefined && request.baseUrl.trim() !== '' ? { baseUrl: request.baseUrl.trim() } : {}),
    };
    const secret = request.secret?.trim() ?? '';
    if (secret !== '') await this.#secrets.set(keyName(account.id), secret);
    const accounts = await this.list();
    await this.#writeIndex([...accounts, account]);
    if ((await this.getActiveId()) === null) await this.setActive(account.id);
    return account;
  }

  async remove(id: string): Promise<void> {
    await this.#secrets.delete(keyName(id));
    const remaining = (await this.list()).filter((account) => account.id !== id);
    await this.#writeIndex(remaining);
    if ((await this.getActiveId()) !== id) return;
    const next = remaining[0];
    if (next === undefined) await this.#secrets.delete(ACTIVE);
    else await this.setActive(next.id);
  }

  async setModel(id: string, modelId: string): Promise<void> {
    const accounts = await this.list();
    await this.#writeIndex(accounts.map((account) => (account.id === id ? { ...account, modelId } : account)));
  }

  /** The provider of a run on this account, or null when the account cannot be used as it is. */
  async resolve(id: string): Promise<RunProvider | null> {
    const account = (await this.list()).find((candidate) => candidate.id === id);
    if (account === undefined) return null;
    const auth = providerById(account.provider)?.auth;
    const base = { provider: account.provider, modelId: account.modelId };
    if (auth === 'session') {
      const token = await this.#session.freshAccessToken();
      return token === null ? null : { ...base, apiKey: token };
    }
    const secret = await this.#secrets.get(keyName(id));
    const hasSecret = secret !== null && secret !== '';
    if ((auth === 'api_key' || auth === 'wallet' || auth === 'lightning') && !hasSecret) return null;
    if (auth === 'wallet') return { ...base, walletKey: secret ?? '' };
    return {
      ...base,
      ...(hasSecret ? { apiKey: secret } : {}),
      ...(account.baseUrl !== undefined ? { baseUrl: account.baseUrl } : {}),
    };
  }

  /**
   * The active account's provider. Without an active account, a signed-in user runs on the hosted agent
   * when it is available; otherwise there is nothing to run on.
   */
  async resolveActive(): Promise<RunProvider | null> {
    const active = await this.getActiveId();
    if (active !== null) return this.resolve(active);
    const token = await this.#session.freshAccessToken();
    if (token === null) return null;
    const hosted = await this.#hostedModels().catch(() => null);
    if (hosted === null || !hosted.available || hosted.models.length === 0) return null;
    const preferred = providerById('tessary')?.defaultModel ?? '';
    const modelId = hosted.models.includes(preferred) ? preferred : (hosted.models[0] ?? '');
    return { provider: 'tessary', modelId, apiKey: token };
  }

  /** The provider a run of this engine is sent with, or null. */
  async providerFor(engine: Engine): Promise<RunProvider | null> {
    if (engine === 'pi') return this.resolveActive();
    const model = await this.getEngineModel(engine);
    return model === null ? null : { provider: engine, modelId: model };
  }

  /** Everything the screens show of the accounts at once. */
  async snapshot(): Promise<AccountsView> {
    const [list, active, engine, claude, codex] = await Promise.all([
      this.list(),
      this.getActiveId(),
      this.getEngine(),
      this.getEngineModel('claude-code'),
      this.getEngineModel('codex'),
    ]);
    return { list, active, engine, engineModels: { 'claude-code': claude, codex } };
  }

  #writeIndex(accounts: readonly AiAccount[]): Promise<void> {
    return this.#secrets.set(INDEX, JSON.stringify(accounts));
  }
}

export const aiAccounts = new AiAccounts();
