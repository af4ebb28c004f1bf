import type { SidecarReady } from '../host/hostBridge';

export const NO_AGENT_CONFIGURED_MESSAGE =
  'The client is not running inside the desktop host, and no development address and token of the ' +
  'agent service are configured (set VITE_TESSARY_AGENT_PORT and VITE_TESSARY_AGENT_TOKEN).';

/**
 * The agent service to use when the page runs outside the desktop host (a browser during development or
 * browser tests), taken from the build's environment. Null when none is configured.
 */
export function developmentAgent(): SidecarReady | null {
  const port = import.meta.env.VITE_TESSARY_AGENT_PORT?.trim() ?? '';
  const token = import.meta.env.VITE_TESSARY_AGENT_TOKEN?.trim() ?? '';
  if (port === '' || token === '') return null;
  const number = /^\d{1,5}$/.test(port) ? Number(port) : NaN;
  if (!(number >= 1 && number <= 65535)) {
    throw new Error(`VITE_TESSARY_AGENT_PORT must be a port number from 1 to 65535, not "${port}".`);
  }
  return { port: number, token };
}
