import { invoke, isInsideHost, listen, type SidecarReady } from '../host/hostBridge';
import { developmentAgent, NO_AGENT_CONFIGURED_MESSAGE } from './developmentAgent';

type Waiter = (record: SidecarReady) => void;

/**
 * Where the agent service listens, once known, and the requests waiting for it. The record lives only in
 * memory and is never dropped while the page lives; a later announcement replaces it.
 */
class AgentConnection {
  #record: SidecarReady | null = null;
  #waiters: Waiter[] = [];

  current(): SidecarReady | null {
    return this.#record;
  }

  /** The agent announced itself: this record replaces any earlier one. */
  announce(record: SidecarReady): void {
    this.#record = record;
    const waiting = this.#waiters;
    this.#waiters = [];
    for (const release of waiting) release(record);
  }

  /** An answer that only counts when nothing is known yet (an announcement is never overridden by it). */
  offer(record: SidecarReady): void {
    if (this.#record === null) this.announce(record);
  }

  /**
   * Yields the record: at once when known; inside the host, as soon as the agent announces itself, with
   * no time limit; outside the host, the configured development agent or an immediate failure.
   */
  wait(): Promise<SidecarReady> {
    if (this.#record !== null) return Promise.resolve(this.#record);
    if (!isInsideHost()) {
      try {
        const development = developmentAgent();
        if (development === null) return Promise.reject(new Error(NO_AGENT_CONFIGURED_MESSAGE));
        this.#record = development;
        return Promise.resolve(development);
      } catch (error) {
        return Promise.reject(error instanceof Error ? error : new Error(String(error)));
      }
    }
    startAgentDiscovery();
    return new Promise((resolve) => this.#waiters.push(resolve));
  }
}

export const agentConnection = new AgentConnection();

let discoveryStarted = false;

/**
 * Learns where the agent listens, inside the host only; runs once. Both paths start together: the event
 * `sidecar-ready` (every announcement replaces the record) and the command `sidecar_info` (counts only
 * when nothing is known yet). The host stores the record before it sends the event, so whichever of the
 * two comes first delivers it. The subscription is made first so that no announcement can slip between
 * a null answer and the subscription.
 */
export function startAgentDiscovery(): void {
  if (discoveryStarted || !isInsideHost()) return;
  discoveryStarted = true;
  listen('sidecar-ready', (record) => agentConnection.announce(record)).catch((error: unknown) => {
    console.warn('Could not subscribe to the agent announcement:', error);
  });
  invoke('sidecar_info').then(
    (record) => {
      if (record) agentConnection.offer(record);
    },
    (error: unknown) => console.warn('Could not ask the host where the agent listens:', error),
  );
}
