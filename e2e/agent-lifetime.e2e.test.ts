// The agent service lives exactly as long as the app: closing the window or ending the app by a signal takes
// the service down with it, and without the service the app does not open at all.
import { afterEach, describe, expect, it } from 'vitest';
import { join } from 'node:path';
import { Desktop } from './harness/desktop.ts';
import { type HostUnderTest, launchPlain, startHost } from './harness/host.ts';
import { isAlive, type ManagedProcess, runToEnd } from './harness/processes.ts';
import { SandboxBundle } from './harness/sandbox.ts';
import { waitFor } from './harness/wait.ts';

const gone = (pid: number, what: string) => waitFor(() => !isAlive(pid), { what: `${what} (pid ${pid}) to end`, timeoutMs: 20_000 });

describe('the agent service ends with the app', () => {
  let host: HostUnderTest | undefined;
  let desktop: Desktop | undefined;
  let plain: ManagedProcess | undefined;

  afterEach(async () => {
    await plain?.stop();
    await host?.stop();
    await desktop?.stop();
    host = desktop = plain = undefined;
  });

  it('closing the window kills the agent service and the app exits', async () => {
    host = await startHost();
    await host.session.waitForHtmlData('agent', 'ready');
    await host.session.closeWindow();
    await gone(host.agent.pid, 'the agent service');
    await gone(host.hostPid, 'the app');
  });

  it.each(['SIGTERM', 'SIGINT', 'SIGHUP'] as const)('%s to the app kills the agent service and the app exits', async (signal) => {
    desktop = await Desktop.start();
    const sandbox = new SandboxBundle(join(desktop.home.root, 'bundle'));
    plain = launchPlain(desktop, sandbox.host);
    const agent = await sandbox.waitForAgent();
    expect(agent.env.TESSARY_PARENT_PID).toBe(String(plain.pid));
    process.kill(plain.pid, signal);
    await gone(agent.pid, 'the agent service');
    await plain.exited;
  });

  it('without the agent executable the app does not open and says why', async () => {
    desktop = await Desktop.start();
    const sandbox = new SandboxBundle(join(desktop.home.root, 'bundle'), 'missing');
    const run = await runToEnd(sandbox.host, [], { env: desktop.env, timeoutMs: 30_000 });
    expect(run.exit.code).not.toBe(0);
    expect(run.exit.code).not.toBeNull();
    expect(run.stderr).toMatch(/^error while building tessary desktop: .+/m);
  });
});
