import { queryOptions } from '@tanstack/react-query';
import { cloud } from '../agent/api/cloud';
import { accountTokens } from '../settings/session';
import { connectApi } from './connectApi';
import { hostedApi } from './hostedApi';
import { hostedKeys } from './hostedKeys';
import { profileApi } from './profileApi';

// The cached hosted reads. Each is meant to run only while an account is signed in (`enabled`), is read
// again when the window regains focus, and is not retried: a failure shows at once and the next focus
// tries again.

export const teamQuery = (signedIn: boolean) =>
  queryOptions({
    queryKey: hostedKeys.team(),
    queryFn: () => hostedApi.team.get(),
    enabled: signedIn,
    refetchOnWindowFocus: true,
    retry: false,
  });

export const connectAccountsQuery = (signedIn: boolean) =>
  queryOptions({
    queryKey: hostedKeys.connectAccounts(),
    queryFn: () => connectApi.accounts(),
    enabled: signedIn,
    refetchOnWindowFocus: true,
    retry: false,
  });

export const profileQuery = (signedIn: boolean) =>
  queryOptions({
    queryKey: hostedKeys.profile(),
    queryFn: () => profileApi.profile(),
    enabled: signedIn,
  });

/** The hosted account's credentials as agent operations for the team's cloud take them. */
export async function hostedCredentials(): Promise<{ accessToken?: string }> {
  const accessToken = await accountTokens.accessToken();
  return accessToken === null ? {} : { accessToken };
}

/** The team's shared cloud projects, listed by the agent service with the account's credentials. */
export const teamProjectsQuery = (enabled: boolean) =>
  queryOptions({
    queryKey: hostedKeys.teamProjects(),
    queryFn: async () => {
      const reply = await cloud.team(await hostedCredentials());
      if (!Array.isArray(reply?.projects)) throw new Error('The agent service did not send a list of team projects.');
      return reply.projects;
    },
    enabled,
    refetchOnWindowFocus: true,
    retry: false,
  });
