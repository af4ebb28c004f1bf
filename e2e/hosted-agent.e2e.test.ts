// A user rates an agent's answer before having a Tessary account: the rating waits on this computer and reaches
// Tessary once they sign in. Then they run the agent on Tessary's own AI account, paid in Credits, which the
// hosted service takes by what the run used. The real host and agent service run against the hosted services'
// stand-in, whose hosted agent forwards to the scripted model stand-in.
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { addCustomAccount, openAiSettings } from './harness/ai-settings.ts';
import { Desktop } from './harness/desktop.ts';
import { agentWithPackagesEnv } from './harness/host.ts';
import { HostedStandin, hostedBinary, signInByEmail, storedAccessToken } from './harness/hosted.ts';
import { agentCall, textOf } from './harness/page-commands.ts';
import { agentBinary, hostBinary, repoRoot, requireBuilt } from './harness/paths.ts';
import { type ManagedProcess, startStandin } from './harness/processes.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

const modelBinary = join(repoRoot, 'build', 'standins', 'tessary-model-standin');
const EMAIL = 'lin@example.com';

const answer = (text: string) => ({ chunks: [{ text }], usage: { input: 4000, output: 1000, cache_read: 0, cache_write: 0 }, finish: 'stop' });

interface Recorded {
  method: string;
  path: string;
  headers: Record<string, string>;
}

describe('the hosted service in runs', () => {
  let desktop: Desktop;
  let model: ManagedProcess;
  let hosted: HostedStandin;
  let session: AppSession;
  let modelPort = 0;
  let projectId = '';

  const text = (selector: string) => session.run(textOf, selector);
  const modelCalls = async (): Promise<Recorded[]> =>
    ((await (await fetch(`http://127.0.0.1:${modelPort}/requests`)).json()) as Recorded[]).filter((request) => request.method === 'POST');

  async function runPrompt(prompt: string): Promise<void> {
    await session.browser.url(`app://localhost/projects/${projectId}`);
    await session.waitForHtmlData('launch', 'left', 60_000);
    await waitFor(async () => (await text('h1')) === 'Hosted journey', { what: 'the project', timeoutMs: 60_000 });
    const box = await session.browser.$('textarea[aria-label="Prompt"]');
    await box.waitForDisplayed();
    await box.addValue(prompt);
    await waitFor(async () => (await box.getValue()) === prompt, { what: 'the typed prompt' });
    await session.browser.keys(['Enter']);
    await waitFor(async () => (await text('[data-testid="transcript"]'))?.includes(prompt) === true, { what: 'the prompt in the transcript' });
    await waitFor(async () => {
      const status = (await text('[data-testid="run-status"]')) ?? '';
      if (!status.startsWith('completed')) throw new Error(`the run is ${status}: ${(await text('[data-testid="transcript"]')) ?? ''}`);
      return true;
    }, {
      what: 'the run to complete',
      timeoutMs: 150_000,
    });
  }

  beforeAll(async () => {
    requireBuilt(agentBinary);
    requireBuilt(modelBinary);
    requireBuilt(hostedBinary);
    desktop = await Desktop.start({ keyringPassword: 'e2e-hosted-password' });
    ({ child: model, port: modelPort } = await startStandin(modelBinary, desktop.env));
    const turns = Array.from({ length: 6 }, (_, at) => answer(`Done, answer ${at + 1}.`));
    expect((await fetch(`http://127.0.0.1:${modelPort}/script`, { method: 'POST', body: JSON.stringify({ turns }) })).ok).toBe(true);
    hosted = await HostedStandin.start(desktop, ['--agent-upstream', `http://127.0.0.1:${modelPort}/v1`, '--agent-upstream-key', 'hosted-upstream-key']);

    session = await AppSession.start({ binary: requireBuilt(hostBinary), desktop, env: { ...agentWithPackagesEnv(desktop), ...hosted.appEnv } });
    await session.waitForHtmlData('launch', 'left', 60_000);
    const created = (await session.run(agentCall, 'POST', '/projects', { name: 'Hosted journey', template: 'react-xr-developer' })) as { id: string };
    projectId = created.id;
    const projects = join(desktop.home.home, 'projects');
    await waitFor(() => existsSync(join(projects, readdirSync(projects)[0] ?? '', 'src', 'App.jsx')), { what: 'the project files' });
  }, 180_000);

  afterAll(async () => {
    await session?.stop();
    await hosted?.stop();
    await model?.stop();
    await desktop?.stop();
  });

  it('keeps a rating given while signed out, and sends it once the user signs in', async () => {
    await openAiSettings(session);
    await addCustomAccount(session, `http://127.0.0.1:${modelPort}/v1`, 'standin-small');
    await waitFor(async () => (await text('[data-engine="pi"] [data-testid="engine-badge"]'))?.startsWith('ready') === true, {
      what: 'the custom account in use',
    });
    await runPrompt('Say hello');
    await session.browser.$('button[aria-label="Good response"]').click();
    await waitFor(async () => (await session.run(() => window.localStorage.getItem('tessary.feedback.unsent'))) !== null, {
      what: 'the rating to wait on this computer',
    });
    expect(await hosted.json<unknown[]>('/standin/feedback')).toEqual([]);

    await signInByEmail(session, hosted, EMAIL);
    const [arrived] = await waitFor(async () => {
      const items = await hosted.json<Array<{ body: { rating?: string; runId?: string } }>>('/standin/feedback');
      return items.length > 0 ? items : undefined;
    }, { what: 'the rating at the hosted service' });
    expect(arrived?.body.rating).toBe('up');
    expect(await session.run(() => window.localStorage.getItem('tessary.feedback.unsent'))).toBeNull();
  }, 300_000);

  it('runs on the Tessary agent, and the run costs Credits', async () => {
    const token = await storedAccessToken(session);
    const credits = async () => (await hosted.json<{ credits: number }>('/api/credits', { headers: { authorization: `Bearer ${token}` } })).credits;
    const before = await credits();

    await openAiSettings(session);
    // The custom account of the first run is in use; Tessary's own is offered beside it.
    const offer = session.browser.$('button=Use the Tessary agent on Credits');
    await offer.waitForDisplayed({ timeout: 30_000 });
    await offer.click();
    await waitFor(async () => (await session.run(() => document.body.textContent ?? '')).includes('Tessary agent, paid in Credits'), {
      what: 'the Tessary account row',
    });

    const calls = (await modelCalls()).length;
    await runPrompt('Say hello on Credits');
    // The model was reached through the hosted agent, with the hosted service's own key, never the user's token.
    const forwarded = (await modelCalls()).slice(calls);
    expect(forwarded.length).toBeGreaterThan(0);
    expect(forwarded.every((call) => call.headers.Authorization === 'Bearer hosted-upstream-key')).toBe(true);
    expect(await credits()).toBeLessThan(before);
  }, 300_000);
});
