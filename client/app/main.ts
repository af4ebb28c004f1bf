import { startAgentDiscovery } from '../core/agent/agentConnection';
import { markAgentState } from '../core/shell/agentState';
import { installIdleCallback } from '../core/shell/idleCallback';
import '../core/shell/theme.css';

installIdleCallback();

// Finding the agent comes first: its first step is the page's first host command, which the host's
// start-up probe takes as the moment our script began. The rest of the client loads after that.
startAgentDiscovery();

const root = document.getElementById('root');

Promise.all([import('./startApp'), import('./startupModules')])
  .then(([{ startApp }, { startupModules }]) => {
    if (root !== null) startApp(root, startupModules);
  })
  .catch((error: unknown) => {
    markAgentState('failed');
    const reason = error instanceof Error ? error.message : String(error);
    if (root !== null) root.textContent = `Tessary could not load: ${reason}`;
  });
