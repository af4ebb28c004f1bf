// A new user with an empty keychain sets up the agent's AI in Settings → "AI for the agent": first a custom
// OpenAI-compatible endpoint, then an Anthropic key, and switches between them; each run of the project goes
// to the account that is in use. The real host runs the real agent service, which talks to the scripted model
// stand-in in both of its dialects (chat completions and Anthropic Messages).
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentWithPackagesEnv } from './harness/host.ts';
import { agentBinary, hostBinary, repoRoot, requireBuilt } from './harness/paths.ts';
import { addCustomAccount, openAddAccountForm, openAiSettings } from './harness/ai-settings.ts';
import { startStandin, type ManagedProcess } from './harness/processes.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';
import { agentCall, choose, readSecret, textOf } from './harness/page-commands.ts';

const standinBinary = join(repoRoot, 'build', 'standins', 'tessary-model-standin');
const ANTHROPIC_KEY = 'sk-ant-e2e-key';

interface Recorded {
  method: string;
  path: string;
  headers: Record<string, string>;
}

/**
 * Page-side: gives one stored account a base address. The add form asks for one only for custom endpoints;
 * the agent service sends a provider's requests to the base address the run's provider carries, which is how
 * an Anthropic account reaches the stand-in here.
 */
async function pointAccountAt(provider: string, baseUrl: string): Promise<void> {
  const index = JSON.parse(((await window.__TESSARY__.invoke('secret_get', { name: 'accounts.index' })) as string) ?? '[]') as {
    provider: string;
  }[];
  const value = JSON.stringify(index.map((account) => (account.provider === provider ? { ...account, baseUrl } : account)));
  await window.__TESSARY__.invoke('secret_set', { name: 'accounts.index', value });
}

const answer = (text: string) => ({ chunks: [{ text }], usage: { input: 100, output: 20, cache_read: 0, cache_write: 0, cost: 0.001 }, finish: 'stop' });

describe('setting up the AI for the agent', () => {
  let desktop: Desktop;
  let standin: ManagedProcess;
  let session: AppSession;
  let port = 0;
  let projectId = '';

  const text = (selector: string) => session.run(textOf, selector);
  const piBadge = async () => (await text('[data-engine="pi"] [data-testid="engine-badge"]')) ?? '';
  const requests = async (): Promise<Recorded[]> => (await (await fetch(`http://127.0.0.1:${port}/requests`)).json()) as Recorded[];
  const modelCalls = async () => (await requests()).filter((request) => request.method === 'POST').map((request) => request.path);

  /** Sends a prompt in the project and waits for its run to complete; yields the model calls it made. */
  async function runPrompt(prompt: string): Promise<string[]> {
    const before = (await modelCalls()).length;
    await session.browser.url(`app://localhost/projects/${projectId}`);
    await session.waitForHtmlData('launch', 'left', 60_000);
    await waitFor(async () => (await text('h1')) === 'AI journey', { what: 'the project', timeoutMs: 60_000 });
    const box = await session.browser.$('textarea[aria-label="Prompt"]');
    await box.waitForDisplayed();
    await box.addValue(prompt);
    await waitFor(async () => (await box.getValue()) === prompt, { what: 'the typed prompt' });
    await session.browser.keys(['Enter']);
    await waitFor(async () => (await text('[data-testid="transcript"]'))?.includes(prompt) === true, { what: 'the prompt in the transcript' });
    await waitFor(async () => (await text('[data-testid="run-status"]'))?.startsWith('completed') === true, {
      what: 'the run to complete',
      timeoutMs: 150_000,
    });
    return (await modelCalls()).slice(before);
  }

  beforeAll(async () => {
    requireBuilt(agentBinary);
    requireBuilt(standinBinary);
    desktop = await Desktop.start({ keyringPassword: 'e2e-ai-password' });
    ({ child: standin, port } = await startStandin(standinBinary, desktop.env));
    const turns = Array.from({ length: 12 }, (_, at) => answer(`Done, answer ${at + 1}.`));
    const loaded = await fetch(`http://127.0.0.1:${port}/script`, { method: 'POST', body: JSON.stringify({ turns }) });
    expect(loaded.ok).toBe(true);

    session = await AppSession.start({
      binary: requireBuilt(hostBinary),
      desktop,
      env: agentWithPackagesEnv(desktop),
    });
    await session.waitForHtmlData('launch', 'left', 60_000);
    const created = (await session.run(agentCall, 'POST', '/projects', { name: 'AI journey', template: 'react-xr-developer' })) as { id: string };
    projectId = created.id;
    const projects = join(desktop.home.home, 'projects');
    await waitFor(() => existsSync(join(projects, readdirSync(projects)[0] ?? '', 'src', 'App.jsx')), { what: 'the project files' });
  });

  afterAll(async () => {
    await session?.stop();
    await standin?.stop();
    await desktop?.stop();
  });

  it('starts with nothing set up', async () => {
    expect(await session.run(readSecret, 'accounts.index')).toBeNull();
    await openAiSettings(session);
    await waitFor(async () => (await piBadge()) === 'sign in or add a key', { what: 'the empty badge' });
  });

  it('adds a custom endpoint pointing at the stand-in, and a run completes on it', async () => {
    await addCustomAccount(session, `http://127.0.0.1:${port}/v1`, 'standin-small');
    await waitFor(async () => (await piBadge()) === 'ready · Custom / local (OpenAI-compatible) · standin-small', {
      what: 'the custom account in use',
    });
    expect(await session.run(readSecret, 'accounts.active')).not.toBeNull();

    expect(await runPrompt('Say hello through the endpoint')).toContain('/v1/chat/completions');
  });

  it('adds an Anthropic key, which then runs the project through Messages', async () => {
    await openAiSettings(session);
    await openAddAccountForm(session);
    await session.run(choose, 'form[aria-label="Add an AI account"] select', 'anthropic');
    const key = await session.browser.$('input[placeholder="sk-ant-…"]');
    await key.waitForDisplayed();
    await session.browser.$('button=Add').click();
    await waitFor(async () => (await text('form[aria-label="Add an AI account"] [role="alert"]')) === 'Paste the key first.', {
      what: 'the missing key message',
    });
    await key.addValue(ANTHROPIC_KEY);
    await session.browser.$('button=Add').click();
    await waitFor(async () => (await piBadge()).startsWith('ready · Anthropic (Claude) API key · '), { what: 'the Anthropic account in use' });
    expect(await key.getValue()).toBe('');
    await session.run(pointAccountAt, 'anthropic', `http://127.0.0.1:${port}/v1`);

    const calls = await runPrompt('Say hello through Claude');
    expect(calls).toContain('/v1/messages');
    expect(calls).not.toContain('/v1/chat/completions');
    const sent = (await requests()).filter((request) => request.path === '/v1/messages').at(-1);
    expect(sent?.headers['x-api-key']).toBe(ANTHROPIC_KEY);
  });

  it('switches back to the custom endpoint with Use this', async () => {
    await openAiSettings(session);
    const use = await session.browser.$('li[data-account="custom"]').$('button=Use this');
    await use.waitForDisplayed();
    await use.click();
    await waitFor(async () => (await piBadge()) === 'ready · Custom / local (OpenAI-compatible) · standin-small', {
      what: 'the custom account in use again',
    });
    if (process.env.AI_SHOT) await session.browser.saveScreenshot(process.env.AI_SHOT);
    const calls = await runPrompt('Say hello once more');
    expect(calls).toContain('/v1/chat/completions');
    expect(calls).not.toContain('/v1/messages');
  });
});
