// The words for what runs projects and what checks scenes, from the agent's components record.
import type { Components } from '../../core/agent/api/settingsTypes';

/** Whether something runs projects: a build without its own runtime needs a Node.js on the computer. */
export function runtimeReady(runtime: Components['runtime']): boolean {
  return runtime.active === 'builtin' || (runtime.system ?? null) !== null;
}

/** What runs projects now: the built-in runtime or the Node.js found on the computer. */
export function runtimeText(runtime: Components['runtime']): string {
  if (!runtimeReady(runtime)) return 'No Node.js on this computer. Install Node.js 20 or later (sudo apt install nodejs).';
  return runtime.active === 'builtin' ? 'Built into Tessary' : `Node.js ${runtime.system ?? ''} on this computer`;
}

/** Which browser checks scenes, by where it came from and, for one found on the computer, by its path. */
export function browserText(browser: Components['browser']): string {
  if (browser.source === 'downloaded') return `Chrome for Testing ${browser.version ?? ''}, downloaded by Tessary`;
  if (browser.source === 'own') return 'The browser you chose';
  const path = (browser.path ?? '').toLowerCase();
  if (path.includes('edge')) return 'Microsoft Edge on this computer';
  if (path.includes('brave')) return 'Brave on this computer';
  if (path.includes('chromium')) return 'Chromium on this computer';
  return 'Google Chrome on this computer';
}
