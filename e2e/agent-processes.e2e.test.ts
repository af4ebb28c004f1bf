// The page may start extra agent services (for example one per cloud project) and end them again, but it cannot
// use that door to run anything else: no other program, and the agent only as `--port <number>`.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type HostUnderTest, startHost } from './harness/host.ts';
import { attempt } from './harness/page-commands.ts';
import { isAlive } from './harness/processes.ts';
import { waitFor } from './harness/wait.ts';

describe('agent processes started by the page', () => {
  let host: HostUnderTest;
  let planted: string;

  beforeAll(async () => {
    host = await startHost();
    await host.session.waitForHtmlData('agent', 'ready');
    planted = join(host.desktop.home.root, 'planted-by-the-page');
  });

  afterAll(async () => {
    await host?.stop();
  });

  const run = (command: string, args: Record<string, unknown>) => host.session.run(attempt, command, args);

  it('no other program and no other arguments are started', async () => {
    const touch = ['-c', `touch ${planted}`];
    const refused: Record<string, unknown>[] = [
      { program: 'sh', args: touch },
      { program: '/bin/sh', args: touch },
      { program: 'tessary', args: ['--port', '0'] },
      { program: host.sandbox.host, args: ['--port', '0'] },
      { program: 'bin/tessary-agent', args: ['--port', '0'] },
      { program: 'tessary-agent', args: [] },
      { program: 'tessary-agent' },
      { program: 'tessary-agent', args: ['--port'] },
      { program: 'tessary-agent', args: ['--port', '0', '--verbose'] },
      { program: 'tessary-agent', args: ['--port=0'] },
      { program: 'tessary-agent', args: ['--host', '0'] },
      { program: 'tessary-agent', args: ['--port', 'abc'] },
      { program: 'tessary-agent', args: ['--port', '-1'] },
      { program: 'tessary-agent', args: ['--port', '0; touch x'] },
      { program: 'tessary-agent', args: '--port 0' },
      { program: 'tessary-agent', args: ['--port', 0] },
    ];
    for (const args of refused) {
      const result = await run('child_spawn', args);
      expect(result.value, JSON.stringify(args)).toBeUndefined();
      expect(result.refused, JSON.stringify(args)).toMatch(/\S/);
    }
    expect(host.sandbox.agents().map((agent) => agent.pid)).toEqual([host.agent.pid]);
    expect(existsSync(planted)).toBe(false);
  });

  it('the agent with "--port <number>" starts as a child of Tessary, and child_kill ends it', async () => {
    const started = await run('child_spawn', { program: 'tessary-agent', args: ['--port', '0'] });
    const pid = (started.value as { pid: number } | undefined)?.pid;
    expect(pid, JSON.stringify(started)).toEqual(expect.any(Number));
    const record = await waitFor(() => host.sandbox.agents().find((agent) => agent.pid === pid && agent.port !== null), {
      what: `the page's agent (pid ${pid}) to announce its port`,
    });
    expect(record).toMatchObject({ argv: ['--port', '0'], ppid: host.hostPid, env: { TESSARY_PARENT_PID: String(host.hostPid) } });
    expect(record.env.TESSARY_SIDECAR_TOKEN).toMatch(/^[0-9a-f]{64}$/);
    expect(record.env.TESSARY_SIDECAR_TOKEN).not.toBe(host.agent.env.TESSARY_SIDECAR_TOKEN);

    expect(await run('child_kill', { pid })).toEqual({ value: null });
    await waitFor(() => !isAlive(pid!), { what: `the page's agent (pid ${pid}) to end`, timeoutMs: 10_000 });
    expect((await run('child_kill', { pid })).refused, 'a second kill of the same process').toMatch(/\S/);
  });

  it("the page cannot kill processes it did not start, such as Tessary's own agent", async () => {
    expect((await run('child_kill', { pid: host.agent.pid })).refused).toMatch(/\S/);
    expect((await run('child_kill', { pid: process.pid })).refused).toMatch(/\S/);
    expect(isAlive(host.agent.pid)).toBe(true);
    await host.session.waitForHtmlData('agent', 'ready');
  });
});
