// Replies of the top-level operations and of the sign-in relays.

/** The readiness probe; `install` identifies this installation for analytics. */
export interface HealthReply {
  readonly install?: string;
}

export interface HostedAgentReply {
  readonly available?: boolean;
  readonly models: readonly string[];
  readonly prices?: Readonly<Record<string, { readonly inputCredits: number; readonly outputCredits: number }>>;
}

/** A device the Android debug bridge sees; `state` is `device` once it can be used. */
export interface HeadsetDevice {
  readonly serial: string;
  readonly model?: string;
  readonly state: string;
}

export interface HeadsetDevices {
  readonly adb: boolean;
  readonly devices: readonly HeadsetDevice[];
  readonly error?: string;
}

export interface SystemOneTestReply {
  readonly results: readonly {
    readonly ok: boolean;
    readonly label: string;
    readonly action: string;
    readonly provider: string;
    readonly confidenceSource: string;
    readonly ms: number;
  }[];
  readonly answered: boolean;
}

export interface UsageTotals {
  readonly costUsd: number;
  readonly input: number;
  readonly output: number;
}

export interface UsageReply {
  readonly total: UsageTotals;
  readonly cacheHitRate?: number | null;
  readonly byModel?: Readonly<Record<string, UsageTotals & { readonly cacheHitRate: number | null }>>;
  readonly runs: number | readonly Record<string, unknown>[];
  readonly crypto?: readonly Record<string, unknown>[];
}

export interface ForkedProject {
  readonly id: string;
}

export interface EngineCheck {
  readonly code: string;
  readonly level: string;
  readonly message: string;
}

export interface EngineFlow {
  readonly kind: 'install' | 'login' | (string & {});
  readonly status: 'running' | 'error' | (string & {});
  readonly url?: string;
  readonly acceptsCode?: boolean;
  readonly error?: string;
}

/** One element of `engines`. */
export interface EngineRecord {
  readonly id: string;
  readonly label?: string;
  readonly status: string;
  readonly checks?: readonly EngineCheck[];
  readonly models?: readonly { readonly id: string; readonly label: string; readonly note?: string }[];
  readonly flow?: EngineFlow;
}

/** One purchase the agent made or refused. */
export type PaymentRecord = Readonly<Record<string, unknown>>;

/** A sign-in of a model provider relayed by the agent service. */
export interface AuthStatus {
  readonly loggedIn: boolean;
  readonly flow?: {
    readonly status: string;
    readonly url?: string;
    readonly verificationUri?: string;
    readonly userCode?: string;
    readonly error?: string;
  };
}

/** The loopback sign-in of the hosted account (the account session reads its members). */
export type AccountSignIn = Readonly<Record<string, unknown>>;

export interface GithubSignIn {
  readonly id: string;
  readonly userCode: string;
  readonly verificationUri: string;
}

export interface GithubPoll {
  readonly status: 'pending' | (string & {});
  readonly token?: string;
  readonly reason?: string;
}

export interface GithubPush {
  readonly pushed: boolean;
  readonly reason?: string;
}

/** A stored report of an error the agent service ran into, sent on like the client's own. */
export type AgentErrorReport = Readonly<Record<string, unknown>>;
