import { RunPanel } from './run/runPanel';
import type { RunController } from './run/runController';
import type { WorkspaceWiring } from './workspaceWiring';

/** The right column's "Agent" tab: the run panel of the page's run controller. */
export function AgentTab({ wiring, controller }: { wiring: WorkspaceWiring; controller: RunController }) {
  return <RunPanel controller={controller} wiring={wiring} />;
}
