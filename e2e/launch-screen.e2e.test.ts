// A user starts Tessary on a slow day: the agent service takes its time to start. The launch screen stays
// with "Starting the agent…" as long as the service has not announced itself, and gives way to the projects
// screen as soon as it has.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { holdAgent, type HeldAgent } from './harness/held-agent.ts';
import { agentHomeEnv } from './harness/host.ts';
import { SandboxBundle } from './harness/sandbox.ts';
import { AppSession } from './harness/session.ts';

describe('the launch screen while the agent service starts', () => {
  let desktop: Desktop;
  let session: AppSession;
  let agent: HeldAgent;

  beforeAll(async () => {
    desktop = await Desktop.start();
    const sandbox = new SandboxBundle(join(desktop.home.root, 'bundle'));
    agent = holdAgent(sandbox);
    session = await AppSession.start({ binary: sandbox.host, desktop, env: agentHomeEnv(desktop) });
  });

  afterAll(async () => {
    await session?.stop();
    await desktop?.stop();
  });

  it('stays, once the mark has assembled, while the agent service has not announced itself', async () => {
    await session.waitInPage(
      () => [...document.querySelectorAll('[role="status"]')].some((node) => node.textContent === 'Starting the agent…'),
      'the launch screen to say "Starting the agent…"',
    );
    expect(await session.htmlData('launch')).toBe('shown');
    expect(await session.htmlData('agent')).toBe('starting');
    const shown = await session.run(() => ({
      mark: document.querySelector('svg[aria-label="Tessary"]') !== null,
      name: [...document.querySelectorAll('p')].some((node) => node.textContent === 'Tessary'),
    }));
    expect(shown).toEqual({ mark: true, name: true });
  });

  it('leaves for the projects screen once the agent service is up', async () => {
    agent.release();
    await session.waitForHtmlData('launch', 'left', 60_000);
    expect(await session.htmlData('agent')).toBe('ready');
    expect(await session.run(() => document.querySelector('h1')?.textContent)).toBe('Projects');
  });
});
