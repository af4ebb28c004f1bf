import { secretStore, type SecretStore } from '../host/secretStore';
import { accountTokens, type SessionTokens } from './session';

// The user's own System One providers (a small judge model asked narrow questions during a run), their
// order and keys, and the mode, kept in the secret store.

export type SystemOneKind = 'vur' | 'openai-compatible' | 'anthropic';
export type SystemOneMode = 'assist' | 'shadow' | 'off';

export interface SystemOneKindRow {
  readonly kind: SystemOneKind;
  readonly label: string;
  readonly defaultModel: string;
  readonly keyNeeded: boolean;
  /** What the user should know before choosing it. */
  readonly note: string;
  /** The address that pre-fills the form, for kinds that are reached at an address of the user's choice. */
  readonly defaultBaseUrl?: string;
}

export const systemOneKinds: readonly SystemOneKindRow[] = [
  {
    kind: 'vur',
    label: 'Vur (TypeSafe)',
    defaultModel: 'vur-latest',
    keyNeeded: true,
    note: 'A System One model: typed answers with calibrated probabilities, ~0.3 s. Recommended.',
  },
  {
    kind: 'openai-compatible',
    label: 'OpenAI-compatible (local or hosted)',
    defaultModel: 'gpt-4.1-mini',
    keyNeeded: false,
    note: 'Ollama (http://127.0.0.1:11434/v1), LM Studio, vLLM, Groq, OpenRouter… Confidence comes from answer-token logprobs when the server returns them, otherwise from agreement of 5 samples.',
    defaultBaseUrl: 'https://openrouter.ai/api/v1',
  },
  {
    kind: 'anthropic',
    label: 'Anthropic (Claude Haiku)',
    defaultModel: 'claude-haiku-4-5',
    keyNeeded: true,
    note: 'No logprobs: confidence is the agreement of 3 samples (3 calls per question).',
  },
];

/** The modes with the words the settings show for them. */
export const systemOneModeLabels: Readonly<Record<SystemOneMode, string>> = {
  assist: 'Assist — act on its judgements: approve harmless commands, leave out what is not needed, stop a stuck run',
  shadow: 'Shadow — judge and log only, nothing is decided for you',
  off: 'Off — no System One calls',
};

/** Query keys of the cached reads of the providers and of the mode; a change invalidates both. */
export const systemOneKeys = {
  list: () => ['system-one'] as const,
  mode: () => ['system-one-mode'] as const,
};

export const SYSTEM_ONE_MODES: readonly SystemOneMode[] = ['assist', 'shadow', 'off'];

export interface SystemOneProvider {
  readonly id: string;
  readonly kind: SystemOneKind;
  readonly label: string;
  readonly model: string;
  readonly baseUrl?: string;
}

/** One provider as a run carries it. */
export type SystemOneSpec =
  | { readonly kind: 'openai-compatible'; readonly baseUrl: string; readonly model: string; readonly label: string; readonly apiKey?: string }
  | { readonly kind: 'vur' | 'anthropic'; readonly apiKey: string; readonly model: string }
  | { readonly kind: 'tessary'; readonly accessToken: string };

export interface SystemOneForRun {
  readonly mode: SystemOneMode;
  readonly providers: readonly SystemOneSpec[];
}

const INDEX = 'systemone.index';
const MODE = 'systemone.mode';
const keyName = (id: string) => `systemone.${id}.key`;

const isKind = (value: unknown): value is SystemOneKind =>
  systemOneKinds.some((row) => row.kind === value);

function parseIndex(text: string | null): SystemOneProvider[] {
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(
      (item): item is SystemOneProvider =>
        typeof item === 'object' && item !== null && typeof item.id === 'string' && isKind(item.kind) && typeof item.model === 'string',
    );
  } catch {
    return [];
  }
}

/** The host part of an address, or the address itself when it cannot be read as one. */
function hostOf(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return address;
  }
}

export class SystemOneProviders {
  readonly #secrets: SecretStore;
  readonly #session: SessionTokens;

  constructor(secrets: SecretStore = secretStore, session: SessionTokens = accountTokens) {
    this.#secrets = secrets;
    this.#session = session;
  }

  async list(): Promise<SystemOneProvider[]> {
    return parseIndex(await this.#secrets.get(INDEX));
  }

  async getMode(): Promise<SystemOneMode> {
    const stored = await this.#secrets.get(MODE);
    return (SYSTEM_ONE_MODES as readonly string[]).includes(stored ?? '') ? (stored as SystemOneMode) : 'assist';
  }

  setMode(mode: SystemOneMode): Promise<void> {
    return this.#secrets.set(MODE, mode);
  }

  async add(kind: SystemOneKind, key: string, model: string, baseUrl?: string): Promise<SystemOneProvider> {
    const row = systemOneKinds.find((candidate) => candidate.kind === kind);
    if (row === undefined) throw new Error(`Unknown System One kind ${kind}.`);
    const address = baseUrl?.trim() ?? '';
    const record: SystemOneProvider = {
      id: crypto.randomUUID().slice(0, 8),
      kind,
      label: row.label,
      model: model.trim() === '' ? row.defaultModel : model.trim(),
      ...(kind === 'openai-compatible' && address !== '' ? { baseUrl: address } : {}),
    };
    if (key.trim() !== '') await this.#secrets.set(keyName(record.id), key.trim());
    await this.#write([...(await this.list()), record]);
    return record;
  }

  async remove(id: string): Promise<void> {
    await this.#secrets.delete(keyName(id));
    await this.#write((await this.list()).filter((record) => record.id !== id));
  }

  /** Swaps the record with its neighbour before (-1) or after (+1); nothing at either end. */
  async move(id: string, step: -1 | 1): Promise<void> {
    const records = await this.list();
    const at = records.findIndex((record) => record.id === id);
    const other = at + step;
    if (at < 0 || other < 0 || other >= records.length) return;
    const swapped = [...records];
    [swapped[at], swapped[other]] = [records[other] as SystemOneProvider, records[at] as SystemOneProvider];
    await this.#write(swapped);
  }

  /** The provider as a run carries it, or null when it lacks its address or key. */
  async spec(record: SystemOneProvider): Promise<SystemOneSpec | null> {
    const stored = await this.#secrets.get(keyName(record.id));
    const key = stored === null || stored === '' ? undefined : stored;
    if (record.kind === 'openai-compatible') {
      if (record.baseUrl === undefined || record.baseUrl === '') return null;
      return {
        kind: 'openai-compatible',
        baseUrl: record.baseUrl,
        model: record.model,
        label: `${record.model} @ ${hostOf(record.baseUrl)}`,
        ...(key !== undefined ? { apiKey: key } : {}),
      };
    }
    return key === undefined ? null : { kind: record.kind, apiKey: key, model: record.model };
  }

  /** The mode and usable providers in order, with the hosted judge last while signed in. */
  async resolve(): Promise<SystemOneForRun> {
    const specs = await Promise.all((await this.list()).map((record) => this.spec(record)));
    const providers: SystemOneSpec[] = specs.filter((spec): spec is SystemOneSpec => spec !== null);
    const accessToken = await this.#session.accessToken();
    if (accessToken !== null) providers.push({ kind: 'tessary', accessToken });
    return { mode: await this.getMode(), providers };
  }

  #write(records: readonly SystemOneProvider[]): Promise<void> {
    return this.#secrets.set(INDEX, JSON.stringify(records));
  }
}

export const systemOneProviders = new SystemOneProviders();
