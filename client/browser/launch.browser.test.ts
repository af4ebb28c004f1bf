// The client in a browser against the real agent service: the launch screen waits for the agent and
// leaves once it answers, and the screens' code loads when it is wanted.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { launchChromium, serveDevClient, type ServedClient } from './devClient';
import { startRealAgent, type RunningAgent } from './realAgent';

let agent: RunningAgent;
let client: ServedClient;
let browser: Browser;

beforeAll(async () => {
  agent = await startRealAgent();
  client = await serveDevClient(agent);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await client?.stop();
  await agent?.stop();
});

let context: BrowserContext;
let page: Page;
let agentRequests: string[];

async function openPage(options: Parameters<Browser['newContext']>[0] = {}) {
  context = await browser.newContext(options);
  page = await context.newPage();
  agentRequests = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.port === String(agent.port)) agentRequests.push(`${request.method()} ${url.pathname}`);
  });
}

const launch = () => page.evaluate(() => document.documentElement.dataset.launch ?? null);

afterEach(async () => {
  await context?.close();
});

describe('outside the host, with the agent configured for development', () => {
  beforeEach(() => openPage());

  it('the launch screen leaves once the agent answers, and the home route shows', async () => {
    await page.goto(client.url);
    await page.waitForSelector('html[data-launch="left"]', { timeout: 30_000 });
    expect(await page.getAttribute('html', 'data-agent')).toBe('ready');
    expect(await page.getByRole('heading', { name: 'Projects' }).isVisible()).toBe(true);
    expect(await page.getByText('0.15.4', { exact: true }).getAttribute('title')).toBe('Tessary 0.15.4');
    expect(agentRequests).toContain('GET /health');
    expect(await page.getByText('Starting the agent…').count()).toBe(0);
  });

  it("loads a screen's code when the pointer rests on a link to it, before the click", async () => {
    await page.goto(client.url);
    await page.waitForSelector('html[data-launch="left"]', { timeout: 30_000 });
    const loaded = page.waitForRequest((request) => /\/assets\/communityScreen-[^/]+\.js$/.test(request.url()));
    await page.getByRole('link', { name: 'Community' }).hover();
    await loaded;
    await page.getByRole('link', { name: 'Community' }).click();
    await page.getByRole('heading', { name: 'Community' }).waitFor();
    expect(new URL(page.url()).pathname).toBe('/community');
  });

  it('with reduced motion the mark still assembles and the launch screen leaves', async () => {
    await context.close();
    await openPage({ reducedMotion: 'reduce' });
    await page.goto(`${client.url}settings?section=usage`);
    await page.waitForSelector('html[data-launch="left"]', { timeout: 30_000 });
    await page.getByRole('heading', { name: 'Usage', exact: true }).waitFor();
    expect(await page.getByRole('link', { name: 'Usage', exact: true }).getAttribute('aria-current')).toBe('page');
  });
});

describe('inside a host whose agent has not announced itself yet', () => {
  beforeEach(async () => {
    await openPage();
    // A stand-in of the host's page API: sidecar_info knows nothing yet; the test announces the agent.
    await page.addInitScript(() => {
      const handlers: Record<string, ((payload: unknown) => void)[]> = {};
      const invoked: string[] = [];
      Object.assign(window, {
        __invoked: invoked,
        __announce: (payload: unknown) => handlers['sidecar-ready']?.forEach((handler) => handler(payload)),
        __TESSARY__: {
          settings: {},
          invoke: (command: string) => {
            invoked.push(command);
            if (command === 'sidecar_info' || command === 'deep_link_current') return Promise.resolve(null);
            return Promise.reject(new Error(`command ${command} is not allowed`));
          },
          listen: (event: string, handler: (payload: unknown) => void) => {
            (handlers[event] ??= []).push(handler);
            return Promise.resolve(async () => undefined);
          },
        },
      });
    });
  });

  it('the launch screen stays while the agent is silent and leaves once it is announced', async () => {
    await page.goto(client.url);
    await page.getByText('Starting the agent…').waitFor({ timeout: 30_000 });
    expect(await launch()).toBe('shown');
    expect(await page.evaluate(() => (window as unknown as { __invoked: string[] }).__invoked)).toContain('sidecar_info');
    expect(agentRequests).toEqual([]);

    await page.evaluate((record) => (window as unknown as { __announce(p: unknown): void }).__announce(record), {
      port: agent.port,
      token: agent.token,
    });
    await page.waitForSelector('html[data-launch="left"]', { timeout: 30_000 });
    expect(await page.getAttribute('html', 'data-agent')).toBe('ready');
    expect(agentRequests).toContain('GET /health');
    expect(await page.getByRole('heading', { name: 'Projects' }).isVisible()).toBe(true);
  });
});
