// After installing an update the page asks Tessary to restart: the running program replaces itself with a fresh
// start of the same executable and arguments, the old agent service ends, a new one starts with a new token, and
// the page comes back and reaches the new service.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type HostUnderTest, startHost } from './harness/host.ts';
import { commandLine, isAlive } from './harness/processes.ts';
import type { AgentRecord } from './harness/sandbox.ts';
import { AppSession, inspectorAddress } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

const logLines = (log: string, pattern: RegExp) => log.split('\n').filter((line) => pattern.test(line));

describe('restarting Tessary from the page', () => {
  let host: HostUnderTest;
  let reattached: AppSession | undefined;
  let firstAgent: AgentRecord;
  let secondAgent: AgentRecord;
  let commandLineBefore: string[];

  beforeAll(async () => {
    host = await startHost();
    await host.session.waitForHtmlData('agent', 'ready');
    firstAgent = host.agent;
    commandLineBefore = commandLine(host.hostPid);
  });

  afterAll(async () => {
    await reattached?.stop();
    await host?.stop();
  });

  it('the old agent service ends and the restarted program starts a new one with a new token', async () => {
    // Asked a moment later, so that the script usually returns before the program that runs it goes away. On a
    // busy machine its answer can still be lost in the exec; what follows checks the restart itself.
    await host.session
      .run(() => {
        setTimeout(() => void window.__TESSARY__.invoke('process_restart').catch(() => {}), 100);
      })
      .catch(() => {});
    await waitFor(() => !isAlive(firstAgent.pid), { what: `the first agent service (pid ${firstAgent.pid}) to end`, timeoutMs: 20_000 });
    secondAgent = await waitFor(() => host.sandbox.agents().find((agent) => agent.pid !== firstAgent.pid && agent.port !== null), {
      what: 'a new agent service to announce its port',
    });
    // exec keeps the process id; what shows that the program started over is its new agent service
    expect(secondAgent.ppid).toBe(host.hostPid);
    expect(secondAgent.env.TESSARY_PARENT_PID).toBe(String(host.hostPid));
    expect(secondAgent.env.TESSARY_SIDECAR_TOKEN).toMatch(/^[0-9a-f]{64}$/);
    expect(secondAgent.env.TESSARY_SIDECAR_TOKEN).not.toBe(firstAgent.env.TESSARY_SIDECAR_TOKEN);
    expect(commandLine(host.hostPid)).toEqual(commandLineBefore);
    expect(host.sandbox.agents()).toHaveLength(2);
  });

  it('the restarted page reaches the new agent service with the new token', async () => {
    const token = secondAgent.env.TESSARY_SIDECAR_TOKEN;
    const health = await host.sandbox.waitForRequest(
      (r) => r.method === 'GET' && r.url.startsWith('/health') && r.authorization === `Bearer ${token}`,
      'GET /health with the new token',
    );
    expect(health.origin).toBe('app://localhost');

    // the session that started the program ended with the exec; a new driver attaches to the restarted window
    reattached = await AppSession.attach(host.desktop, await inspectorAddress(host.hostPid));
    await reattached.waitForHtmlData('agent', 'ready');
    expect(await reattached.run(() => window.__TESSARY__.invoke('sidecar_info'))).toEqual({ port: secondAgent.port, token });
  });

  it('the log shows one restart between the two agent services', () => {
    const log = host.desktop.appLog();
    expect(logLines(log, /\[app_lib\]\[INFO\] restarting$/)).toHaveLength(1);
    expect(logLines(log, /\[sidecar\]\[INFO\] ready on 127\.0\.0\.1:\d+$/).map((line) => line.replace(/.*:/, ''))).toEqual([
      String(firstAgent.port),
      String(secondAgent.port),
    ]);
  });
});
