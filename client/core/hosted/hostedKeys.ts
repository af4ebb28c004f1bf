// Query keys of the hosted service's cached reads, and of the agent's read of the team's shared projects,
// which only exists with a hosted account. A change invalidates by these keys; `all()` reaches the team
// and connected-service reads (the profile and the team projects have keys of their own).

export const hostedKeys = {
  all: () => ['hosted'] as const,
  team: () => ['hosted', 'team'] as const,
  connectAccounts: () => ['hosted', 'connect', 'accounts'] as const,
  /** Search results for services to connect; the empty query lists the suggested ones. */
  connectApps: (query: string) => ['hosted', 'connect', 'apps', query] as const,
  profile: () => ['profile'] as const,
  /** The team's cloud projects as the agent service lists them. */
  teamProjects: () => ['team-projects'] as const,
};
