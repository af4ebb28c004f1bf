import { startAgentDiscovery } from '../agent/agentConnection';
import './theme.css';

// Finding the agent comes first: its first step is the page's first host command, which the host's
// start-up probe takes as the moment our script began. The page itself loads after that.
startAgentDiscovery();

const root = document.getElementById('root');

import('./mountApp')
  .then(({ mountApp }) => {
    if (root !== null) mountApp(root);
  })
  .catch((error: unknown) => {
    document.documentElement.dataset.agent = 'failed';
    const reason = error instanceof Error ? error.message : String(error);
    if (root !== null) root.textContent = `Tessary could not load: ${reason}`;
  });
