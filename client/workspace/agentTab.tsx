import type { WorkspaceWiring } from './workspaceWiring';

/** The right column's "Agent" tab: the run panel of the project. */
export function AgentTab({ wiring }: { wiring: WorkspaceWiring }) {
  return <div data-agent-tab={wiring.projectId} style={{ height: '100%' }} />;
}
