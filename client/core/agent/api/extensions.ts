import type { AgentErrorReport } from './generalTypes';
import { get, post, put, remove } from './operation';
import type {
  AccessToken,
  CliState,
  Components,
  CreatedToken,
  Places,
  PluginRecord,
  PluginTest,
  SetupRecord,
  SkillRecord,
} from './settingsTypes';

export const plugins = {
  list: () => get<PluginRecord[]>('/plugins'),
  add: (object: Record<string, unknown>) => post<unknown>('/plugins', object),
  configure: (name: string, object: Record<string, unknown>) => put<unknown>(`/plugins/${name}`, object),
  remove: (name: string) => remove<unknown>(`/plugins/${name}`),
  test: (name: string, secrets: Record<string, string>) => post<PluginTest>(`/plugins/${name}/test`, { secrets }),
};

export const skills = {
  list: () => get<SkillRecord[]>('/skills'),
  add: (path: string) => post<unknown>('/skills', { path }),
  remove: (name: string) => remove<unknown>(`/skills/${name}`),
  enable: (name: string, enabled: boolean) => put<unknown>(`/skills/${name}`, { enabled }),
  forProject: (id: string) => get<SkillRecord[]>(`/projects/${id}/skills`),
  enableForProject: (id: string, name: string, enabled: boolean) =>
    put<unknown>(`/projects/${id}/skills/${name}`, { enabled }),
};

/** Access tokens for the agent's own command-line and remote use. */
export const tokens = {
  list: () => get<AccessToken[]>('/tokens'),
  create: (name: string, scope: string) => post<CreatedToken>('/tokens', { name, scope }),
  remove: (tokenId: string) => remove<unknown>(`/tokens/${tokenId}`),
};

export const places = {
  get: () => get<Places>('/places'),
  /** `projectsRoot` null goes back to the default folder. */
  set: (projectsRoot: string | null, move: boolean) => put<unknown>('/places', { projectsRoot, move }),
};

export const setup = {
  get: () => get<SetupRecord>('/setup'),
  put: (object: Record<string, unknown>) => put<SetupRecord>('/setup', object),
};

export const cli = {
  get: () => get<CliState>('/cli'),
  install: () => post<unknown>('/cli/install'),
};

export const components = {
  get: () => get<Components>('/components'),
  set: (object: Record<string, unknown>) => put<Components>('/components', object),
  installBrowser: () => post<Components>('/components/browser/install'),
};

export const errors = {
  /** Hands over the error reports the agent service stored, and forgets them there. */
  take: () => post<AgentErrorReport[] | { reports: AgentErrorReport[] }>('/errors/take'),
};
