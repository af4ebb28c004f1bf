import { queryOptions, type QueryClient } from '@tanstack/react-query';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import { openExternal } from '../../core/host/openExternal';
import { accountKeys, aiAccounts } from '../../core/settings/aiAccounts';
import { accountTokens } from '../../core/settings/session';
import { ChatGptSignIn } from './chatGptSignIn';

// The reads of the "AI for the agent" section and the one ChatGPT sign-in of the app.

const TEN_MINUTES = 600_000;
export const FLOW_POLL_MS = 1500;

export const enginesQuery = queryOptions({ queryKey: agentKeys.engines(), queryFn: () => agentApi.engines() });

/** The add form asks without a base address; an account row with its own address, or ''. */
export const modelsQuery = (provider: string, base?: string, node?: string) =>
  queryOptions({
    queryKey: agentKeys.models(provider, base),
    queryFn: () => agentApi.models(provider, false, node),
    staleTime: TEN_MINUTES,
  });

export const hostedAgentQuery = queryOptions({
  queryKey: agentKeys.hostedAgent(),
  queryFn: () => agentApi.hostedAgent(),
  staleTime: TEN_MINUTES,
});

export const chatGptStatusQuery = queryOptions({
  queryKey: agentKeys.auth('openai-codex'),
  queryFn: () => agentApi.auth.status('openai-codex'),
});

/** Whether the hosted account is signed in. */
export const signedInQuery = queryOptions({
  queryKey: accountKeys.signedIn(),
  queryFn: async () => (await accountTokens.accessToken()) !== null,
});

/** Refreshes the account view (which writes the agent's setup record again). */
export function refreshAccounts(queryClient: QueryClient): Promise<void> {
  return queryClient.invalidateQueries({ queryKey: accountKeys.all() });
}

/**
 * The request cache the ChatGPT sign-in refreshes when it ends. A sign-in outlives the section that
 * started it (the user may open a project while the browser page is still open), so it keeps the app's
 * cache rather than hooks that go away with the section.
 */
let signInCache: QueryClient | null = null;

/** Makes the sign-in refresh this cache when it ends; the app has one cache, so the last one given wins. */
export function refreshWhenSignInEnds(queryClient: QueryClient): void {
  signInCache = queryClient;
}

/** The account view and the ChatGPT status, read again after a sign-in or a sign-out. */
export function refreshChatGpt(queryClient: QueryClient): Promise<unknown> {
  return Promise.all([
    refreshAccounts(queryClient),
    queryClient.invalidateQueries({ queryKey: agentKeys.auth('openai-codex') }),
  ]);
}

export const chatGptSignIn = new ChatGptSignIn({
  auth: agentApi.auth,
  accounts: aiAccounts,
  open: openExternal,
  wait: (ms) => new Promise((done) => setTimeout(done, ms)),
  refresh: () => {
    if (signInCache !== null) void refreshChatGpt(signInCache);
  },
});

/**
 * Asks Claude Code, Codex and the model catalog again: the engines first, then every provider whose list
 * is cached under (`models`, provider).
 */
export async function refreshModelLists(queryClient: QueryClient): Promise<void> {
  queryClient.setQueryData(agentKeys.engines(), await agentApi.engines(true));
  const cached = queryClient
    .getQueryCache()
    .findAll({ queryKey: agentKeys.modelLists() })
    .map((query) => query.queryKey)
    .filter((key) => key.length === 2 && typeof key[1] === 'string')
    .map((key) => key[1] as string);
  for (const provider of new Set(cached)) {
    queryClient.setQueryData(agentKeys.models(provider), await agentApi.models(provider, true));
  }
}
