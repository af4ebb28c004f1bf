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

declare module './hostBridge' {
  interface HostCommands {
    opener_reveal: { args: { path: string }; result: null };
  }
}

/** Shows a file or folder in the system's file manager (desktop host only). */
export async function revealPath(path: string): Promise<void> {
  await invoke('opener_reveal', { path });
}
