// Query keys of the agent's cached reads, shared by every screen that shows the same data. A screen that
// changes something invalidates by these keys; a key's first element names the read, and invalidating a
// key reaches every longer key that starts with it (`history(id)` also reaches each version's changes).

export const agentKeys = {
  health: () => ['health'] as const,
  /** One project's usage; without a project, the usage over every run on this machine. */
  usage: (projectId?: string) => (projectId === undefined ? (['usage'] as const) : (['usage', projectId] as const)),
  places: () => ['places'] as const,

  projects: () => ['projects'] as const,
  project: (id: string) => ['project', id] as const,
  files: (id: string) => ['files', id] as const,
  /** One file's text; without a path, every file's text of the project (for invalidating). */
  file: (id: string, path?: string) => (path === undefined ? (['file', id] as const) : (['file', id, path] as const)),
  history: (id: string) => ['history', id] as const,
  historyChanges: (id: string, sha: string) => ['history', id, sha] as const,
  assets: (id: string) => ['assets', id] as const,
  assetBlob: (id: string, path: string) => ['asset-blob', id, path] as const,
  worlds: (id: string) => ['worlds', id] as const,
  projectSkills: (id: string) => ['skills', id] as const,
  captures: (id: string) => ['captures', id] as const,
  /** One kept capture's picture; its own first element, so the list going stale leaves the pictures be. */
  capture: (id: string, name: string) => ['capture', id, name] as const,
  cover: (id: string) => ['cover', id] as const,

  runs: (projectId: string) => ['runs', projectId] as const,
  run: (id: string) => ['run', id] as const,
  smokeShot: (runId: string, attempt: number) => ['smoke-shot', runId, attempt] as const,

  /** One project's memory; without a project, the user's (which also reaches every project's). */
  memory: (projectId?: string) => (projectId === undefined ? (['memory'] as const) : (['memory', projectId] as const)),

  components: () => ['components'] as const,
  toolchains: () => ['toolchains'] as const,

  engines: () => ['engines'] as const,
  /** A provider's model list: the add form asks without a base address, an account row with its own or ''. */
  modelLists: () => ['models'] as const,
  models: (provider: string, base?: string) =>
    base === undefined ? (['models', provider] as const) : (['models', provider, base] as const),
  hostedAgent: () => ['hosted-agent'] as const,
  auth: (provider: string) => ['auth', provider] as const,
  arms: (projectId: string) => ['arms', projectId] as const,
};
