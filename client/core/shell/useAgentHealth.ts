import { useEffect, useState } from 'react';
import { agentRequest } from '../agent/agentRequest';
import { markAgentState, type AgentState } from './agentState';

export type AgentHealth = { state: Exclude<AgentState, 'failed'> } | { state: 'failed'; message: string };

/**
 * Asks the agent service for `/health` once it has announced itself (the request waits for that), and
 * follows the answer: starting until it comes, then ready, or failed with the error's message.
 */
export function useAgentHealth(): AgentHealth {
  const [health, setHealth] = useState<AgentHealth>({ state: 'starting' });

  useEffect(() => {
    let live = true;
    agentRequest('/health').then(
      () => {
        if (live) setHealth({ state: 'ready' });
      },
      (error: unknown) => {
        if (live) setHealth({ state: 'failed', message: error instanceof Error ? error.message : String(error) });
      },
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => markAgentState(health.state), [health.state]);

  return health;
}
