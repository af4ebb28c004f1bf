import { AgentStatusPage } from './agentStatusPage';

/** The root of everything the client shows. */
export function AppShell() {
  return <AgentStatusPage />;
}
