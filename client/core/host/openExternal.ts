import { invoke, isInsideHost } from './hostBridge';

/**
 * Opens an address outside the client: in the system's default browser when inside the desktop host,
 * otherwise in a new tab that keeps no reference back to this page.
 */
export async function openExternal(url: string): Promise<void> {
  if (isInsideHost()) {
    await invoke('opener_open', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
