// A new user with an empty keychain runs the agent on a ChatGPT plan: Settings → "AI for the agent" →
// "Sign in with ChatGPT" opens the issuer's page in the desktop's browser, the user approves there, the
// account row says so, and a run of the project goes to ChatGPT's backend. The real host runs the real agent
// service against the stand-in issuer (the sign-in) and the model stand-in's Responses API (the backend).
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentHomeEnv, npmCache } from './harness/host.ts';
import { agentBinary, hostBinary, repoRoot, requireBuilt } from './harness/paths.ts';
import { openAiSettings } from './harness/ai-settings.ts';
import { startStandin, type ManagedProcess } from './harness/processes.ts';
import { AppSession } from './harness/session.ts';
import { UrlHandlerStub } from './harness/url-handler.ts';
import { waitFor } from './harness/wait.ts';
import { agentCall, readSecret, textOf } from './harness/page-commands.ts';

const modelBinary = join(repoRoot, 'build', 'standins', 'tessary-model-standin');
const issuerBinary = join(repoRoot, 'build', 'standins', 'tessary-issuer-standin');

interface Recorded {
  method: string;
  path: string;
  headers: Record<string, string>;
}

describe('running the agent on a ChatGPT plan', () => {
  let desktop: Desktop;
  let browser: UrlHandlerStub;
  let model: ManagedProcess;
  let issuer: ManagedProcess;
  let session: AppSession;
  let modelPort = 0;
  let issuerPort = 0;
  let projectId = '';

  const text = (selector: string) => session.run(textOf, selector);
  const requests = async (): Promise<Recorded[]> => (await (await fetch(`http://127.0.0.1:${modelPort}/requests`)).json()) as Recorded[];

  beforeAll(async () => {
    requireBuilt(agentBinary);
    requireBuilt(modelBinary);
    requireBuilt(issuerBinary);
    desktop = await Desktop.start({ keyringPassword: 'e2e-chatgpt-password' });
    // The desktop's browser: the sign-in page the app opens is recorded, and the test plays the user there.
    browser = UrlHandlerStub.install(desktop);
    ({ child: model, port: modelPort } = await startStandin(modelBinary, desktop.env));
    ({ child: issuer, port: issuerPort } = await startStandin(issuerBinary, desktop.env));
    const turns = [
      { chunks: [{ reasoning: 'A short greeting.' }, { text: 'Hello from your plan.' }], usage: { input: 100, output: 20, cache_read: 0, cache_write: 0 } },
    ];
    const loaded = await fetch(`http://127.0.0.1:${modelPort}/script`, { method: 'POST', body: JSON.stringify({ turns }) });
    expect(loaded.ok).toBe(true);

    session = await AppSession.start({
      binary: requireBuilt(hostBinary),
      desktop,
      env: {
        ...agentHomeEnv(desktop),
        npm_config_cache: npmCache,
        npm_config_prefer_offline: 'true',
        TESSARY_OPENAI_ISSUER: `http://127.0.0.1:${issuerPort}`,
        TESSARY_OPENAI_REDIRECT_PORT: '0',
        TESSARY_CHATGPT_BACKEND: `http://127.0.0.1:${modelPort}/v1`,
      },
    });
    await session.waitForHtmlData('launch', 'left', 60_000);
    const created = (await session.run(agentCall, 'POST', '/projects', { name: 'Plan journey', template: 'react-xr-developer' })) as { id: string };
    projectId = created.id;
    const projects = join(desktop.home.home, 'projects');
    await waitFor(() => existsSync(join(projects, readdirSync(projects)[0] ?? '', 'src', 'App.jsx')), { what: 'the project files' });
  });

  afterAll(async () => {
    await session?.stop();
    await model?.stop();
    await issuer?.stop();
    await desktop?.stop();
  });

  it('signs in with ChatGPT from Settings through the browser', async () => {
    expect(await session.run(readSecret, 'accounts.index')).toBeNull();
    await openAiSettings(session);

    const before = browser.launches().length;
    const signIn = await session.browser.$('button=Sign in with ChatGPT');
    await signIn.waitForDisplayed();
    await signIn.click();

    // The issuer's page opened in the browser; the user approves, and the issuer sends the browser back.
    const launches = await browser.waitForLaunches(before + 1, 60_000);
    const page = launches.at(-1)?.[0] ?? '';
    expect(page.startsWith(`http://127.0.0.1:${issuerPort}/oauth/authorize?`)).toBe(true);
    const approved = await fetch(page, { redirect: 'manual' });
    expect(approved.status).toBe(302);
    const back = (approved.headers.get('location') ?? '').replace('://localhost:', '://127.0.0.1:');
    expect(back).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/auth\/callback\?/);
    const landing = await fetch(back);
    expect(landing.status).toBe(200);

    await waitFor(async () => (await text('li[data-account="openai-codex"]'))?.includes('Signed in with ChatGPT') === true, {
      what: 'the ChatGPT account row',
      timeoutMs: 60_000,
    });
    expect(await session.run(readSecret, 'accounts.active')).not.toBeNull();
  });

  it('runs a prompt of the project on the plan', async () => {
    await session.browser.url(`app://localhost/projects/${projectId}`);
    await session.waitForHtmlData('launch', 'left', 60_000);
    await waitFor(async () => (await text('h1')) === 'Plan journey', { what: 'the project', timeoutMs: 60_000 });
    const prompt = 'Say hello through my plan';
    const box = await session.browser.$('textarea[aria-label="Prompt"]');
    await box.waitForDisplayed();
    await box.addValue(prompt);
    await waitFor(async () => (await box.getValue()) === prompt, { what: 'the typed prompt' });
    await session.browser.keys(['Enter']);
    await waitFor(async () => (await text('[data-testid="run-status"]'))?.startsWith('completed') === true, {
      what: 'the run to complete',
      timeoutMs: 150_000,
    });
    expect(await text('[data-testid="transcript"]')).toContain('Hello from your plan.');

    const calls = (await requests()).filter((request) => request.method === 'POST');
    expect(calls.map((request) => request.path)).toEqual(['/v1/responses']);
    // The plan's account and the service's own access token went with the call; no key was ever stored.
    expect(calls[0]?.headers['chatgpt-account-id']).toBe('account-1');
    expect(calls[0]?.headers.Authorization).toMatch(/^Bearer at-\d+$/);
  });
});
