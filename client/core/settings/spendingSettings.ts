import { secretStore, type SecretStore } from '../host/secretStore';
import { isPlainObject } from './localSetting';

// What the agent may pay outside services from its own hot wallet, kept in the secret store.

export type SpendingDial = 'ask' | 'save' | 'balanced' | 'fast';
export type SpendingJudge = 'any' | 'own' | 'rules';

export interface Spending {
  readonly enabled: boolean;
  readonly dial: SpendingDial;
  readonly perPurchaseUsd: number;
  readonly perRunUsd: number;
  readonly perDayUsd: number;
  readonly judge: SpendingJudge;
  readonly autonomous: boolean;
}

export const SPENDING_DEFAULTS: Spending = {
  enabled: false,
  dial: 'ask',
  perPurchaseUsd: 0.25,
  perRunUsd: 1,
  perDayUsd: 5,
  judge: 'any',
  autonomous: false,
};

/** What a run of a project on this computer carries. */
export interface SpendingForRun {
  readonly dial: SpendingDial;
  readonly perPurchaseUsd: number;
  readonly perRunUsd: number;
  readonly perDayUsd: number;
  readonly judge: SpendingJudge;
  readonly walletKey: string;
  readonly autonomous?: true;
}

const SETTINGS = 'spending.settings';
const WALLET = 'spending.wallet.key';

export class SpendingSettings {
  readonly #secrets: SecretStore;

  constructor(secrets: SecretStore = secretStore) {
    this.#secrets = secrets;
  }

  /** The stored settings merged over the defaults; unreadable settings are the defaults. */
  async get(): Promise<Spending> {
    const text = await this.#secrets.get(SETTINGS);
    if (text === null) return SPENDING_DEFAULTS;
    try {
      const stored: unknown = JSON.parse(text);
      return isPlainObject(stored) ? ({ ...SPENDING_DEFAULTS, ...stored } as Spending) : SPENDING_DEFAULTS;
    } catch {
      return SPENDING_DEFAULTS;
    }
  }

  set(settings: Spending): Promise<void> {
    return this.#secrets.set(SETTINGS, JSON.stringify(settings));
  }

  async walletKey(): Promise<string | null> {
    const key = await this.#secrets.get(WALLET);
    return key === null || key === '' ? null : key;
  }

  setWalletKey(key: string): Promise<void> {
    return this.#secrets.set(WALLET, key);
  }

  removeWallet(): Promise<void> {
    return this.#secrets.delete(WALLET);
  }

  /** Nothing unless spending is on and a wallet exists; autonomy only goes with a dial other than `ask`. */
  async forRun(): Promise<SpendingForRun | undefined> {
    const settings = await this.get();
    if (!settings.enabled) return undefined;
    const walletKey = await this.walletKey();
    if (walletKey === null) return undefined;
    return {
      dial: settings.dial,
      perPurchaseUsd: settings.perPurchaseUsd,
      perRunUsd: settings.perRunUsd,
      perDayUsd: settings.perDayUsd,
      judge: settings.judge,
      walletKey,
      ...(settings.autonomous === true && settings.dial !== 'ask' ? { autonomous: true as const } : {}),
    };
  }
}

export const spendingSettings = new SpendingSettings();
