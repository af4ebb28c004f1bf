import { projectServicesStore } from '../settings/projectServicesStore';
import { hostedRequest } from './hostedRequest';
import { openExternal } from '../host/openExternal';

// Accounts of outside services (Notion, Slack…) connected through the hosted service, which the agent may
// use during a run.

export interface ConnectedAccount {
  readonly id: string;
  /** The service's slug. */
  readonly app: string;
  readonly appName: string;
  readonly name?: string;
  readonly icon?: string;
  readonly healthy: boolean;
}

export interface ConnectableApp {
  readonly slug: string;
  readonly name: string;
  readonly icon?: string;
  readonly description?: string;
}

/** One connected service, however many of its accounts are connected. */
export interface ConnectedApp {
  readonly app: string;
  readonly name: string;
  readonly icon?: string;
  /** True when any of its accounts works. */
  readonly healthy: boolean;
}

/** One entry per service, in the order its first account comes, healthy when any of its accounts is. */
export function appsOfAccounts(accounts: readonly ConnectedAccount[]): ConnectedApp[] {
  const byApp = new Map<string, ConnectedApp>();
  for (const account of accounts) {
    const known = byApp.get(account.app);
    if (known === undefined) {
      byApp.set(account.app, { app: account.app, name: account.appName, icon: account.icon, healthy: account.healthy });
    } else if (account.healthy && !known.healthy) {
      byApp.set(account.app, { ...known, healthy: true });
    }
  }
  return [...byApp.values()];
}

export const connectApi = {
  accounts: () => hostedRequest<{ accounts: ConnectedAccount[] }>('/api/connect/accounts'),
  apps: (query: string) =>
    hostedRequest<{ apps: ConnectableApp[] }>(`/api/connect/apps?q=${encodeURIComponent(query)}`),
  /** Starts connecting an account of `app`: the service's page for it opens in the user's browser. */
  async start(app: string): Promise<void> {
    const { url } = await hostedRequest<{ url: string }>('/api/connect/link', { method: 'POST', body: { app } });
    await openExternal(url);
  },
  remove: (id: string) => hostedRequest<unknown>(`/api/connect/accounts/${id}`, { method: 'DELETE' }),

  /**
   * The services a run of the project may use: those chosen for it that have a working account, in the
   * order of the user's accounts. Undefined when there are none or they cannot be read: the run starts
   * without services rather than not at all.
   */
  async forRun(projectId: string): Promise<string[] | undefined> {
    const chosen = new Set(projectServicesStore.get(projectId));
    if (chosen.size === 0) return undefined;
    let accounts: readonly ConnectedAccount[];
    try {
      accounts = (await connectApi.accounts()).accounts;
    } catch {
      return undefined;
    }
    const usable = appsOfAccounts(Array.isArray(accounts) ? accounts : [])
      .filter((app) => app.healthy && chosen.has(app.app))
      .map((app) => app.app);
    return usable.length === 0 ? undefined : usable;
  },
};
