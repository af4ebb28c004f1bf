// The shipped bundle as it is: the host starts the real agent service beside it, and the page reaches it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentHomeEnv } from './harness/host.ts';
import { agentBinary, hostBinary, requireBuilt } from './harness/paths.ts';
import { AppSession } from './harness/session.ts';

describe('with the real agent service', () => {
  let desktop: Desktop;
  let session: AppSession;

  beforeAll(async () => {
    requireBuilt(agentBinary);
    desktop = await Desktop.start();
    session = await AppSession.start({ binary: requireBuilt(hostBinary), desktop, env: agentHomeEnv(desktop) });
  });

  afterAll(async () => {
    await session?.stop();
    await desktop?.stop();
  });

  it('the page reaches the agent service', async () => {
    await session.waitForHtmlData('agent', 'ready', 60_000);
    expect(desktop.processesOf(agentBinary)).toHaveLength(1);
  });

  it('the agent service answers the page with the token the host gave it', async () => {
    const status = await session.run(async () => {
      const info = (await window.__TESSARY__.invoke('sidecar_info')) as { port: number; token: string };
      const url = `http://127.0.0.1:${info.port}/health`;
      const withToken = await fetch(url, { headers: { authorization: `Bearer ${info.token}` } });
      return { withToken: withToken.status };
    });
    expect(status).toEqual({ withToken: 200 });
  });
});
