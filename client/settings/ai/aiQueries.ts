import { queryOptions, type QueryClient } from '@tanstack/react-query';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import { openExternal } from '../../core/host/openExternal';
import { accountKeys, aiAccounts } from '../../core/settings/aiAccounts';
import { signedOut } from '../../core/settings/session';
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

/** Whether the hosted account is signed in; the account session lives elsewhere and may be absent. */
export const signedInQuery = queryOptions({
  queryKey: accountKeys.signedIn(),
  queryFn: async () => (await signedOut.accessToken()) !== null,
});

/** Refreshes the account view (which writes the agent's setup record again). */
export function refreshAccounts(queryClient: QueryClient): Promise<void> {
  return queryClient.invalidateQueries({ queryKey: accountKeys.all() });
}

/** Refresh hooks of the section while it is shown; the sign-in can end after it was left. */
const refreshers = new Set<() => void>();

export function onSignInEnded(refresh: () => void): () => void {
  refreshers.add(refresh);
  return () => refreshers.delete(refresh);
}

export const chatGptSignIn = new ChatGptSignIn({
  auth: agentApi.auth,
  accounts: aiAccounts,
  open: openExternal,
  wait: (ms) => new Promise((done) => setTimeout(done, ms)),
  refresh: () => {
    for (const refresh of refreshers) refresh();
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
