import { accountTokens } from '../settings/session';
import { hostedRequest } from './hostedRequest';

// The account's public profile and the apps it published.

export interface Profile {
  /** Empty until the user chooses one. */
  readonly handle: string;
  readonly displayName: string;
}

export type AppStatus = 'live' | 'paused' | 'unpublished';
export type AppVisibility = 'public' | 'private';

export interface PublishedApp {
  readonly id: string;
  readonly title: string;
  readonly slug: string;
  readonly status: AppStatus;
  readonly visibility: AppVisibility;
  readonly forkable: boolean;
  readonly bytes: number;
  readonly address: string;
  readonly visitsThisMonth: number;
  readonly customDomain: string | null;
  readonly category: string | null;
  readonly tags: readonly string[];
  readonly stores: Readonly<Record<string, unknown>> | null;
  readonly build: { readonly bytes: number } | null;
}

/** The fields an update may change; `build: null` drops the uploaded headset build. */
export type AppChanges = Partial<
  Pick<PublishedApp, 'visibility' | 'forkable' | 'slug' | 'status' | 'category' | 'tags' | 'stores' | 'build'>
>;

export interface DomainRecord {
  readonly domain: string | null;
  /** `active`, `problem`, anything else: waiting for the name to point here. */
  readonly state: string;
  readonly target: string;
  readonly detail: string;
}

export const profileApi = {
  profile: () => hostedRequest<Profile>('/api/profile'),
  setProfile: (profile: Profile) =>
    hostedRequest<unknown>('/api/profile', {
      method: 'PUT',
      body: { handle: profile.handle, displayName: profile.displayName },
    }),
  apps: () => hostedRequest<PublishedApp[]>('/api/apps'),
  /** The reply carries `key` when the change made a new private-link key. */
  updateApp: (id: string, changes: AppChanges) =>
    hostedRequest<{ key?: string }>(`/api/apps/${id}`, { method: 'PATCH', body: changes }),
  rotateKey: (id: string) => hostedRequest<{ key: string }>(`/api/apps/${id}/key`, { method: 'POST' }),
  deleteApp: (id: string) => hostedRequest<unknown>(`/api/apps/${id}`, { method: 'DELETE' }),
  domain: (id: string) => hostedRequest<DomainRecord>(`/api/apps/${id}/domain`),
  /** A name sets the custom domain, null removes it. */
  setDomain: (id: string, domain: string | null) =>
    hostedRequest<DomainRecord>(`/api/apps/${id}/domain`, { method: 'PUT', body: { domain } }),
  /** The current access token, for the agent service to act for the account (forking a published app). */
  token: () => accountTokens.accessToken(),
};
