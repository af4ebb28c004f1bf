import { hostedPublicRequest, hostedRequest, openHostedPage } from './hostedRequest';

// The public gallery: anyone may read it; liking, following and collecting need the hosted account. The
// shapes of the listing and the leaderboard belong to the screens that show them.

export const communityApi = {
  /** `sort` is one of the listing's own order keys and goes in as it is. */
  page: <T = unknown>(sort: string) => hostedPublicRequest<T>(`/api/community?sort=${sort}`),
  like: (id: string, on: boolean) => hostedRequest<unknown>(`/api/apps/${id}/like`, { method: 'POST', body: { on } }),
  follow: (handle: string, on: boolean) =>
    hostedRequest<unknown>('/api/follows', { method: 'POST', body: { handle, on } }),
  createCollection: (name: string) =>
    hostedRequest<{ id: string }>('/api/collections', { method: 'POST', body: { name } }),
  removeCollection: (id: string) => hostedRequest<unknown>(`/api/collections/${id}`, { method: 'DELETE' }),
  collect: (id: string, appId: string, on: boolean) =>
    hostedRequest<unknown>(`/api/collections/${id}/apps`, { method: 'POST', body: { appId, on } }),
  suggestion: <T = unknown>(template: string) =>
    hostedPublicRequest<T>(`/api/leaderboard?template=${encodeURIComponent(template)}`),
  /** Opens a page of the public site in the user's browser. */
  site: (path: string) => openHostedPage(path),
};
