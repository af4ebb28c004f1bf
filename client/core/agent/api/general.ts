import type {
  EngineRecord,
  ForkedProject,
  HeadsetDevices,
  HealthReply,
  HostedAgentReply,
  PaymentRecord,
  SystemOneTestReply,
  UsageReply,
} from './generalTypes';
import { formPair, get, member, post, put, query } from './operation';
import type { Toolchains } from './settingsTypes';

/** The operations that sit at the top level of `agentApi`. */
export const general = {
  health: () => get<HealthReply>('/health'),

  telemetry: (on: boolean) => put<unknown>('/telemetry', { on }),

  hostedAgent: () => get<HostedAgentReply>('/models/tessary'),

  toolchains: () => get<Toolchains>('/toolchains'),

  installUnrealCpp: () => post<unknown>('/toolchains/unreal-cpp/install'),

  headsetDevices: () => get<HeadsetDevices>('/headset/devices'),

  systemOneTest: (provider: Record<string, unknown>) =>
    post<SystemOneTestReply>('/system-one/test', { mode: 'assist', providers: [provider] }),

  usage: (projectId?: string) => get<UsageReply>(`/usage${query({ projectId })}`),

  publish: (id: string, object: Record<string, unknown>) => post<unknown>(`/projects/${id}/publish`, object),

  fork: (appId: string, accessToken?: string) => post<ForkedProject>('/projects/fork', { appId, accessToken }),

  engines: (refresh = false) => get<EngineRecord[]>(`/engines${refresh ? '?refresh=1' : ''}`),

  /** Always ends the path with "?", even when neither refresh nor node is given. */
  models: (provider: string, refresh = false, node?: string) => {
    const pairs = [refresh ? 'refresh=1' : undefined, node === undefined ? undefined : formPair('node', node)];
    const path = `/models/${provider}?${pairs.filter((pair) => pair !== undefined).join('&')}`;
    return member(get<{ models: string[] }>(path), 'models');
  },

  payments: (days = 30) => member(get<{ payments: PaymentRecord[] }>(`/payments${query({ days })}`), 'payments'),
};
