/** What the page knows of the agent service: still starting, answering, or failed to answer. */
export type AgentState = 'starting' | 'ready' | 'failed';

/** Whether the launch screen is still up or has left for good. */
export type LaunchState = 'shown' | 'left';

/**
 * Mirrors the agent state on the document element as `data-agent`, so that whatever drives the window
 * from outside (end-to-end tests) can wait on it.
 */
export function markAgentState(state: AgentState): void {
  document.documentElement.dataset.agent = state;
}

/** Mirrors the launch screen as `data-launch`, for the same reason. */
export function markLaunchState(state: LaunchState): void {
  document.documentElement.dataset.launch = state;
}
