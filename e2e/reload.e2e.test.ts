// The user is in a project workspace and reloads the window: the client comes back on the same address
// instead of an error page, because every address that is not a file is answered with the client's page.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type HostUnderTest, startHost } from './harness/host.ts';

describe('reloading on a deep client address', () => {
  let host: HostUnderTest;

  beforeAll(async () => {
    host = await startHost();
    await host.session.waitForHtmlData('agent', 'ready');
  });

  afterAll(async () => {
    await host?.stop();
  });

  it('shows the client again at the same address', async () => {
    const { browser } = host.session;
    await browser.url('app://localhost/projects/abc');
    await host.session.waitForHtmlData('agent', 'ready');
    await host.session.run(() => document.documentElement.setAttribute('data-e2e-before-reload', ''));

    await browser.refresh();
    await host.session.waitForHtmlData('agent', 'ready');
    expect(await host.session.run(() => document.documentElement.hasAttribute('data-e2e-before-reload'))).toBe(false);
    expect(await host.session.run(() => location.href)).toBe('app://localhost/projects/abc');
    expect(await browser.getTitle()).toBe('Tessary');
  });
});
