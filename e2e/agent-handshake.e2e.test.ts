// A user starts Tessary. The host starts the agent service beside itself with a fresh secret token, learns the
// port the service picked, and the page uses both to reach the service.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type HostUnderTest, startHost } from './harness/host.ts';
import { commandLine } from './harness/processes.ts';

describe('when Tessary starts, the page learns where the agent service is and how to prove itself', () => {
  let host: HostUnderTest;
  let token: string;

  beforeAll(async () => {
    host = await startHost();
    token = host.agent.env.TESSARY_SIDECAR_TOKEN ?? '';
  });

  afterAll(async () => {
    await host?.stop();
  });

  it('the page reaches the agent service with the token the service was given', async () => {
    await host.session.waitForHtmlData('agent', 'ready');
    expect(token).toMatch(/^[0-9a-f]{64}$/);
    const health = await host.sandbox.waitForRequest((r) => r.method === 'GET' && r.url.startsWith('/health'), 'GET /health');
    expect(health).toMatchObject({ authorization: `Bearer ${token}`, origin: 'app://localhost' });
  });

  it('the page can also ask the host directly', async () => {
    const info = await host.session.run(() => window.__TESSARY__.invoke('sidecar_info'));
    expect(info).toEqual({ port: host.agent.port, token });
  });

  it('the agent service is started as "--port 0" with the host pid and the templates folder beside the host', () => {
    expect(host.agent.argv).toEqual(['--port', '0']);
    expect(host.agent.env.TESSARY_PARENT_PID).toBe(String(host.hostPid));
    expect(host.agent.ppid).toBe(host.hostPid);
    expect(host.agent.env.TESSARY_TEMPLATES_DIR).toBe(host.sandbox.templatesDir);
  });

  it('the host logs where the agent service is ready, and the token shows nowhere', () => {
    const ready = new RegExp(
      `^\\[\\d{4}-\\d{2}-\\d{2}\\]\\[\\d{2}:\\d{2}:\\d{2}\\]\\[sidecar\\]\\[INFO\\] ready on 127\\.0\\.0\\.1:${host.agent.port}$`,
      'm',
    );
    expect(host.desktop.appLog()).toMatch(ready);
    expect(host.session.driver.output.stdout).toMatch(ready); // the host's stdout, as the driver captured it
    expect(commandLine(host.hostPid).join(' ')).not.toContain(token);
    expect(commandLine(host.agent.pid).join(' ')).not.toContain(token);
    expect(host.desktop.appLog()).not.toContain(token);
    expect(host.session.driver.output.all).not.toContain(token);
  });
});
