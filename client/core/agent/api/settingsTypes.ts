// Replies read by the settings sections: wallets, extensions and machine set-up.

export interface RoutstrNode {
  readonly url: string;
  readonly name: string;
}

export interface RoutstrPrices {
  readonly models: readonly string[];
  readonly prices: Readonly<Record<string, { readonly inputSats: number; readonly outputSats: number }>>;
}

export interface RoutstrInvoice {
  readonly id: string;
  readonly bolt11: string;
  readonly sats: number;
  readonly expiresAt: string | number;
}

export interface RoutstrInvoiceStatus {
  readonly state: 'pending' | 'paid' | 'expired' | (string & {});
  readonly key?: string;
}

export interface RoutstrBalance {
  readonly sats: number;
  readonly reservedSats: number;
}

export interface RoutstrWithdrawal {
  readonly sats: number;
  readonly token?: string;
  readonly recipient?: string;
}

export interface VeniceBalance {
  readonly diem?: { readonly left: number; readonly perDay: number };
  readonly credits: number | null;
  readonly usd: number;
  readonly canConsume: boolean;
}

export interface VeniceWallet {
  readonly key: string;
}

export interface VeniceWalletStatus {
  readonly address: string;
  readonly usdc: number | null;
  readonly venice: { readonly balanceUsd: number; readonly diemUsd: number; readonly minimumTopUpUsd: number } | null;
}

export interface VeniceTopUp {
  readonly paidUsd: number;
}

export interface PluginRecord {
  readonly enabled: boolean;
  readonly secrets?: readonly string[];
  readonly manifest: { readonly name: string; readonly [member: string]: unknown };
  readonly [member: string]: unknown;
}

export interface PluginTest {
  readonly ok: boolean;
  readonly tools: readonly string[];
  readonly problems: readonly { readonly plugin: string; readonly reason: string }[];
}

export interface SkillRecord {
  readonly name: string;
  readonly enabled?: boolean;
  readonly [member: string]: unknown;
}

export interface AccessToken {
  readonly id: string;
  readonly name: string;
  readonly [member: string]: unknown;
}

export interface CreatedToken {
  readonly token: string;
}

export interface Places {
  readonly projectsRoot: string;
  readonly default: string;
  readonly fromEnv: boolean;
}

/** The engine and model choices the agent service keeps for runs. */
export interface SetupRecord {
  readonly by?: string;
  readonly engine?: string;
  readonly models?: Readonly<Record<string, string | null>>;
  readonly account?: { readonly provider: string; readonly modelId: string; readonly baseUrl?: string };
}

export interface CliState {
  readonly installed: string;
}

export interface Components {
  readonly runtime: { readonly active: string; readonly builtin: string | null; readonly system: string | null };
  readonly browser: {
    readonly path?: string | null;
    readonly source?: string;
    readonly version?: string;
    readonly download?: {
      readonly status: 'downloading' | 'unpacking' | 'failed' | (string & {});
      readonly done?: number;
      readonly total?: number;
      readonly error?: string;
    };
  };
  readonly settings: { readonly runtime: 'builtin' | 'system'; readonly browser: 'auto' | 'own'; readonly browserPath?: string };
}

export interface Toolchains {
  readonly unity?: { readonly cli?: string; readonly cliVersion?: string; readonly editors: readonly { readonly version: string; readonly modules?: readonly string[] }[] };
  readonly xcode?: { readonly version: string; readonly visionOS?: readonly string[] } | null;
  readonly unreal?: {
    readonly editors: readonly { readonly version: string }[];
    readonly cpp?: { readonly ready?: boolean; readonly found?: string; readonly needs?: string; readonly install?: string };
  };
  readonly cppInstall?: { readonly state: 'working' | 'failed' | (string & {}); readonly message?: string };
}

export interface MemoryItem {
  readonly id: string;
  readonly scope: string;
  readonly kind: string;
  readonly title: string;
  readonly body: string;
  readonly pinned?: boolean;
  readonly stale?: boolean;
  readonly provenance?: string;
  readonly createdAt?: string | number;
  readonly uses?: number;
  readonly lastUsed?: string | number | null;
  readonly evidence?: unknown;
}

/** `memory.list`: the user-wide items, and the project's when a project id was given. */
export interface MemoryLists {
  readonly user: readonly MemoryItem[];
  readonly project?: readonly MemoryItem[];
}

export interface ConsolidatedMemory {
  readonly user: { readonly active: number; readonly superseded: number };
}

export interface CloudTeamProject {
  readonly ref: string;
  readonly name: string;
  readonly state: string;
  readonly open: boolean;
}
