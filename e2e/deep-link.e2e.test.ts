// Tessary is open. The user follows a tessary:// link (the desktop starts Tessary a second time with it); the
// running window receives the link and no second copy of the app or the agent service starts.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type HostUnderTest, startHost } from './harness/host.ts';
import { otherInstancesOf, runToEnd } from './harness/processes.ts';
import { waitFor } from './harness/wait.ts';

function logLines(log: string, pattern: RegExp): string[] {
  return log.split('\n').filter((line) => pattern.test(line));
}

describe('a second launch with a tessary:// link goes to the running window', () => {
  let host: HostUnderTest;

  beforeAll(async () => {
    host = await startHost();
    await host.session.waitForHtmlData('agent', 'ready');
    await host.session.run(async () => {
      const received: unknown[] = [];
      (window as unknown as { __e2eDeepLinks: unknown[] }).__e2eDeepLinks = received;
      await window.__TESSARY__.listen('deep-link', (payload) => received.push(payload));
    });
  });

  afterAll(async () => {
    await host?.stop();
  });

  const secondLaunch = (link: string) =>
    runToEnd(host.sandbox.host, [link], { env: host.session.env, timeoutMs: 30_000 });

  const receivedLinks = () => host.session.run(() => (window as unknown as { __e2eDeepLinks: unknown[] }).__e2eDeepLinks);

  it('the second launch exits at once with success and the page receives the link', async () => {
    const second = await secondLaunch('tessary://fork/abc12345');
    expect(second.exit).toEqual({ code: 0, signal: null });
    const received = await waitFor(async () => ((await receivedLinks()).length > 0 ? receivedLinks() : undefined), {
      what: 'the page to receive the deep-link event',
    });
    expect(received).toEqual([['tessary://fork/abc12345']]);
  });

  it('the host logs the link once', async () => {
    const pattern = /\[app_lib\]\[INFO\] deep link: tessary:\/\/fork\/abc12345$/;
    const lines = await waitFor(() => logLines(host.desktop.appLog(), pattern).length > 0 && logLines(host.desktop.appLog(), pattern), {
      what: 'the deep-link line in the log',
    });
    expect(lines).toHaveLength(1);
  });

  it('the query of a link, which can carry one-time codes, is never logged', async () => {
    const second = await secondLaunch('tessary://auth/callback?code=one-time-4711#state=xyz');
    expect(second.exit.code).toBe(0);
    await waitFor(() => /deep link: tessary:\/\/auth\/callback$/m.test(host.desktop.appLog()), {
      what: 'the callback link in the log',
    });
    expect(host.desktop.appLog()).not.toContain('one-time-4711');
    expect(host.desktop.appLog()).not.toContain('state=xyz');
  });

  it('no second app and no second agent service keep running', () => {
    expect(otherInstancesOf(host.sandbox.host, host.hostPid)).toEqual([]);
    expect(host.sandbox.agents().map((agent) => agent.pid)).toEqual([host.agent.pid]);
  });
});
