// The user clicks a link to a web page, an e-mail address or a phone number: the desktop's own program for it
// opens with exactly that address. Addresses of other kinds (files, scripts, inline documents, Tessary's own
// links) are refused and nothing is started.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { type HostUnderTest, startHost } from './harness/host.ts';
import { attempt } from './harness/page-commands.ts';
import { otherInstancesOf } from './harness/processes.ts';
import { UrlHandlerStub } from './harness/url-handler.ts';

describe('opening addresses in the desktop programs', () => {
  let desktop: Desktop;
  let handler: UrlHandlerStub;
  let host: HostUnderTest;

  beforeAll(async () => {
    desktop = await Desktop.start();
    handler = UrlHandlerStub.install(desktop);
    host = await startHost({ desktop });
    await host.session.waitForHtmlData('agent', 'ready');
  });

  afterAll(async () => {
    await host?.stop();
    await desktop?.stop();
  });

  const open = (url: string) => host.session.run(attempt, 'opener_open', { url });

  it('web, e-mail and phone addresses reach the default program exactly as the page gave them', async () => {
    const addresses = [
      'https://github.com/login/device?code=AB12-CD34&x=%20y#top',
      'http://127.0.0.1:8123/preview/index.html',
      'mailto:support@example.org?subject=Tessary%200.15.4&body=Hello%2C%20team',
      'tel:+1-555-0100',
    ];
    for (const url of addresses) expect(await open(url), url).toEqual({ value: null });
    const launches = await handler.waitForLaunches(addresses.length);
    // each launch is its own process, so they may finish in any order
    expect(launches.map((args) => JSON.stringify(args)).sort()).toEqual(addresses.map((url) => JSON.stringify([url])).sort());
  });

  it('file, javascript, data and tessary addresses are refused and start nothing', async () => {
    const before = handler.launches().length;
    const refused = [
      `file://${desktop.home.home}/.config/mimeapps.list`,
      'FILE:///etc/hostname',
      'javascript:alert(document.cookie)',
      'data:text/html,<script>alert(1)</script>',
      'tessary://fork/abc12345',
    ];
    for (const url of refused) {
      const result = await open(url);
      expect(result.value, url).toBeUndefined();
      expect(result.refused, url).toMatch(/\S/);
      expect(result.refused, url).not.toMatch(/not allowed to call/); // the opener refused it, not the permissions
    }
    // an allowed address opened afterwards arrives alone: none of the refused ones went out before it
    const after = 'https://example.org/after-the-refusals';
    expect(await open(after)).toEqual({ value: null });
    const launches = await handler.waitForLaunches(before + 1);
    expect(launches.slice(before)).toEqual([[after]]);
    expect(otherInstancesOf(host.sandbox.host, host.hostPid), 'no second Tessary was started for the tessary: link').toEqual([]);
  });
});
