// Query keys of the agent's cached reads, shared by every screen that shows the same data. A screen that
// changes something invalidates by these keys; a key's first element names the read, so invalidating
// just that element reaches every variant (`memory` for every project's memory, for example).

export const agentKeys = {
  health: () => ['health'] as const,
  toolchains: () => ['toolchains'] as const,
  headsetDevices: () => ['headset-devices'] as const,
  hostedAgent: () => ['hosted-agent'] as const,
  engines: () => ['engines'] as const,
  models: (provider: string, baseAddress?: string) =>
    baseAddress === undefined ? (['models', provider] as const) : (['models', provider, baseAddress] as const),
  usage: (projectId?: string) => (projectId === undefined ? (['usage'] as const) : (['usage', projectId] as const)),
  payments: (days = 30) => ['payments', days] as const,

  projects: () => ['projects'] as const,
  teamProjects: () => ['team-projects'] as const,
  project: (id: string) => ['project', id] as const,
  files: (id: string) => ['files', id] as const,
  file: (id: string, path: string) => ['file', id, path] as const,
  history: (id: string) => ['history', id] as const,
  historyChanges: (id: string, sha: string) => ['history', id, sha] as const,
  assets: (id: string) => ['assets', id] as const,
  assetBlob: (id: string, path: string) => ['asset-blob', id, path] as const,
  worlds: (id: string) => ['worlds', id] as const,
  captures: (id: string) => ['captures', id] as const,
  capture: (id: string, name: string) => ['capture', id, name] as const,
  cover: (id: string) => ['cover', id] as const,
  headset: (id: string) => ['headset', id] as const,
  headsetBuild: (id: string) => ['headset-build', id] as const,
  arms: (id: string) => ['arms', id] as const,
  projectSkills: (id: string) => ['skills', id] as const,

  runs: (projectId: string) => ['runs', projectId] as const,
  run: (id: string) => ['run', id] as const,
  smokeShot: (runId: string, attempt: number) => ['smoke-shot', runId, attempt] as const,

  memory: (projectId?: string) => (projectId === undefined ? (['memory'] as const) : (['memory', projectId] as const)),
  auth: (provider: string) => ['auth', provider] as const,
  github: () => ['github', 'me'] as const,

  routstrNodes: () => ['routstr-nodes'] as const,
  routstrNode: (address: string) => ['routstr-node', address] as const,
  routstrModels: (address: string) => ['routstr-models', address] as const,
  routstrInvoice: (invoiceId: string) => ['routstr-invoice', invoiceId] as const,
  routstrBalance: (accountId: string) => ['routstr-balance', accountId] as const,
  veniceBalance: (accountId: string) => ['venice-balance', accountId] as const,
  veniceWallet: (accountId: string) => ['venice-wallet', accountId] as const,

  plugins: () => ['plugins'] as const,
  skills: () => ['skills'] as const,
  tokens: () => ['tokens'] as const,
  places: () => ['places'] as const,
  setup: () => ['setup'] as const,
  cli: () => ['cli'] as const,
  components: () => ['components'] as const,
};
