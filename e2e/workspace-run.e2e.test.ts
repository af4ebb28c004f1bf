// A user asks the agent for a change in the workspace of a React XR project and watches the run arrive: the
// agent's message, a tool call and a file edit, then a command that waits for the user's approval. The user
// allows it, sees the edited file in the editor, scrubs back to before the edit, undoes the run and rates the
// agent's message. The real host runs the real agent service, which talks to a scripted model provider.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentWithPackagesEnv } from './harness/host.ts';
import { agentBinary, hostBinary, repoRoot, requireBuilt } from './harness/paths.ts';
import { ManagedProcess } from './harness/processes.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';
import { agentCall } from './harness/page-commands.ts';

const standinBinary = join(repoRoot, 'build', 'standins', 'tessary-model-standin');
const OLD_WELCOME = 'Pick up the shapes and throw them into the basket.';
const NEW_WELCOME = 'Throw every shape into the red basket!';
const ANSWER = 'The welcome text now asks for the red basket.';

/** Page-side: keeps secrets in the host's vault, as the settings do. */
async function storeSecrets(secrets: Record<string, string>): Promise<void> {
  for (const [name, value] of Object.entries(secrets)) await window.__TESSARY__.invoke('secret_set', { name, value });
}

/** Page-side: moves a range input the way a dragged thumb does. */
function slideTo(selector: string, value: number): void {
  const input = document.querySelector<HTMLInputElement>(selector);
  if (input === null) throw new Error(`no ${selector}`);
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
  setter?.call(input, String(value));
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.dispatchEvent(new Event('change', { bubbles: true }));
}

function script(appSource: string) {
  const toolCall = (id: string, name: string, args: object) => ({ tool_call: { id, name, arguments: JSON.stringify(args) } });
  const usage = { input: 900, output: 120, cache_read: 300, cache_write: 0, cost: 0.0042 };
  const answer = { chunks: [{ text: ANSWER }], usage, finish: 'stop' };
  return {
    turns: [
      {
        delay_ms: 30,
        chunks: [
          { reasoning: 'The welcome text lives in src/App.jsx.' },
          { text: "I'll change the welcome text." },
          toolCall('call_1', 'write_file', { file_path: 'src/App.jsx', content: appSource.replace(OLD_WELCOME, NEW_WELCOME) }),
        ],
        usage,
      },
      { chunks: [toolCall('call_2', 'run_command', { command: 'touch made-by-agent.txt' })], usage },
      answer,
      // a second chance, should the build check ask for a fix
      answer,
    ],
  };
}

describe('a run in the workspace', () => {
  let desktop: Desktop;
  let standin: ManagedProcess;
  let session: AppSession;
  let folder = '';

  const text = (selector: string) => session.run((wanted: string) => document.querySelector(wanted)?.textContent ?? null, selector);
  const transcript = async () => (await text('[data-testid="transcript"]')) ?? '';
  const appOnDisk = () => readFileSync(join(folder, 'src', 'App.jsx'), 'utf8');
  const editorText = async () => (await text('.cm-content')) ?? '';

  beforeAll(async () => {
    requireBuilt(agentBinary);
    requireBuilt(standinBinary);
    desktop = await Desktop.start({ keyringPassword: 'e2e-run-password' });
    standin = new ManagedProcess(standinBinary, [], { env: desktop.env });
    const port = Number((await standin.output.waitForLine('stdout', /^PORT=\d+$/, 10_000)).slice('PORT='.length));

    session = await AppSession.start({
      binary: requireBuilt(hostBinary),
      desktop,
      env: agentWithPackagesEnv(desktop),
    });
    await session.waitForHtmlData('launch', 'left', 60_000);
    const created = (await session.run(agentCall, 'POST', '/projects', { name: 'Basket run', template: 'react-xr-developer' })) as { id: string };
    const projects = join(desktop.home.home, 'projects');
    folder = join(projects, readdirSync(projects)[0] ?? '');
    await waitFor(() => existsSync(join(folder, 'src', 'App.jsx')), { what: 'the project files' });

    const loaded = await fetch(`http://127.0.0.1:${port}/script`, { method: 'POST', body: JSON.stringify(script(appOnDisk())) });
    expect(loaded.ok).toBe(true);
    const account = { id: 'standin1', provider: 'custom', label: 'Stand-in', modelId: 'standin-small', createdAt: new Date().toISOString(), baseUrl: `http://127.0.0.1:${port}/v1` };
    await session.run(storeSecrets, { 'accounts.index': JSON.stringify([account]), 'accounts.active': account.id });
    await session.browser.url(`app://localhost/projects/${created.id}`);
    await waitFor(async () => (await text('h1')) === 'Basket run', { what: 'the project name', timeoutMs: 60_000 });
  });

  afterAll(async () => {
    await session?.stop();
    await standin?.stop();
    await desktop?.stop();
  });

  it('streams the message, the tool call and the file edit of a prompt into the transcript', async () => {
    const box = await session.browser.$('textarea[aria-label="Prompt"]');
    await box.waitForDisplayed();
    await box.addValue('Make the welcome text about a red basket');
    await waitFor(async () => (await box.getValue()) === 'Make the welcome text about a red basket', { what: 'the typed prompt' });
    await session.browser.keys(['Enter']);
    expect(await box.getValue()).toBe('');

    await waitFor(async () => (await transcript()).includes("I'll change the welcome text."), { what: 'the agent message', timeoutMs: 120_000 });
    await waitFor(async () => (await transcript()).includes('▸ write_file src/App.jsx'), { what: 'the tool call' });
    await waitFor(async () => (await transcript()).includes('✎ src/App.jsx'), { what: 'the file edit' });
    expect(await transcript()).toContain('Make the welcome text about a red basket');
  });

  it('asks before running a command and runs it once allowed', async () => {
    const card = await session.browser.$('[role="group"][aria-label="Approval"]');
    await card.waitForDisplayed({ timeout: 60_000 });
    expect(await card.getText()).toContain('run_command');
    expect(existsSync(join(folder, 'made-by-agent.txt'))).toBe(false);
    await session.browser.$('button=Allow').click();
    await waitFor(() => existsSync(join(folder, 'made-by-agent.txt')), { what: 'the command to run' });
    await card.waitForDisplayed({ reverse: true });
    await waitFor(async () => (await transcript()).includes(ANSWER), { what: 'the closing message', timeoutMs: 150_000 });
    await waitFor(async () => (await text('[data-testid="run-status"]'))?.startsWith('completed') === true, { what: 'the run to complete', timeoutMs: 150_000 });
  });

  it('shows the edited file in the editor', async () => {
    expect(appOnDisk()).toContain(NEW_WELCOME);
    await waitFor(async () => (await editorText()).includes(NEW_WELCOME), { what: 'the new text in the editor' });
  });

  it('scrubs back to before the edit and shows the old content, then returns to live', async () => {
    const first = Number(await session.browser.$('input[aria-label="Run timeline"]').getAttribute('min'));
    await session.run(slideTo, 'input[aria-label="Run timeline"]', first);
    await waitFor(async () => (await editorText()).includes(OLD_WELCOME), { what: 'the old text in the editor' });
    expect(appOnDisk()).toContain(NEW_WELCOME);
    await session.browser.$('button=Live').click();
    await waitFor(async () => (await editorText()).includes(NEW_WELCOME), { what: 'the live text again' });
  });

  it('undoes the run', async () => {
    await session.browser.$('button=Undo run').click();
    await waitFor(() => appOnDisk().includes(OLD_WELCOME), { what: 'src/App.jsx back on disk' });
    await waitFor(async () => (await transcript()).includes('↶ undone: src/App.jsx'), { what: 'the undo in the transcript' });
    await waitFor(async () => (await editorText()).includes(OLD_WELCOME), { what: 'the editor to show the old text' });
  });

  it('rates the agent message', async () => {
    const good = await session.browser.$('button[aria-label="Good response"]');
    await good.click();
    await waitFor(async () => (await good.getAttribute('aria-pressed')) === 'true', { what: 'the thumbs up to stay pressed' });
    await waitFor(async () => (await transcript()).includes('Saved. It will be sent once you sign in to your Tessary account (Settings).'), {
      what: 'the saved notice',
    });
    if (process.env.RUN_SHOT) await session.browser.saveScreenshot(process.env.RUN_SHOT);
  });
});
