// A new user with an empty keychain sets up a custom OpenAI-compatible account in Settings, makes a project on
// the home screen, and compares one prompt in two arms side by side: each arm runs on its own copy of the
// project and writes a file of its own. The user adopts one arm, whose file then shows in the project, and
// discards the other. The real host runs the real agent service, which talks to the scripted model stand-in.
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentWithPackagesEnv } from './harness/host.ts';
import { agentBinary, hostBinary, repoRoot, requireBuilt } from './harness/paths.ts';
import { addCustomAccount, openAiSettings } from './harness/ai-settings.ts';
import { startStandin, type ManagedProcess } from './harness/processes.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';
import { textOf } from './harness/page-commands.ts';

const standinBinary = join(repoRoot, 'build', 'standins', 'tessary-model-standin');
const PROMPT = 'Leave a note saying which arm you are';
const [FIRST_FILE, SECOND_FILE] = ['arm-one.txt', 'arm-two.txt'];
const FILES = [FIRST_FILE, SECOND_FILE];
const ARMS = ['current engine', 'engine: pi'];

// The runner's way out to the registry (its proxy, the certificates it trusts) for the project's packages,
// which the desktop's clean environment would otherwise lose.
const networkEnv = Object.fromEntries(
  ['NODE_EXTRA_CA_CERTS', 'SSL_CERT_FILE', 'SSL_CERT_DIR', 'npm_config_cafile', 'HTTPS_PROXY', 'https_proxy', 'HTTP_PROXY', 'http_proxy', 'NO_PROXY', 'no_proxy']
    .filter((name) => process.env[name] !== undefined)
    .map((name) => [name, process.env[name] as string]),
);

interface Card {
  label: string;
  line: string;
  changes: string[];
}

/** Page-side: the arm choices of the Compare view, by label, with whether each is ticked. */
function armChoiceBoxes(): Record<string, boolean> {
  const boxes: Record<string, boolean> = {};
  for (const label of document.querySelectorAll('[data-testid="arms-panel"] section label')) {
    const box = label.querySelector('input[type="checkbox"]');
    if (box instanceof HTMLInputElement) boxes[label.textContent?.trim() ?? ''] = box.checked;
  }
  return boxes;
}

/** Page-side: ticks or unticks one arm choice with a click, as a user does. */
function setArmChoice(wanted: string, on: boolean): void {
  for (const label of document.querySelectorAll('[data-testid="arms-panel"] section label')) {
    const box = label.querySelector('input[type="checkbox"]');
    if (label.textContent?.trim() === wanted && box instanceof HTMLInputElement) {
      if (box.checked !== on) box.click();
      return;
    }
  }
  throw new Error(`no arm choice ${wanted}`);
}

/** Page-side: the arm cards as shown. */
function armCards(): Card[] {
  return [...document.querySelectorAll('[data-testid="arms-panel"] article')].map((card) => ({
    label: card.getAttribute('aria-label') ?? '',
    line: card.querySelector('header + span')?.textContent ?? '',
    changes: [...card.querySelectorAll('li')].map((item) => item.textContent ?? ''),
  }));
}

/**
 * Both arms run at once and ask the stand-in in any order, so turns are told apart by what a request carries:
 * a first request of a run (no tool result yet) gets one of the two writes, a later one gets a closing answer.
 * Spare answers cover a fix the project's checks may ask for.
 */
function script() {
  const usage = { input: 400, output: 40, cache_read: 0, cache_write: 0, cost: 0.002 };
  const first = { lacks: '"role":"tool"' };
  const later = { contains: '"role":"tool"' };
  const write = (id: string, file: string) => ({
    when: first,
    chunks: [
      { text: `Writing ${file}.` },
      { tool_call: { id, name: 'write_file', arguments: JSON.stringify({ file_path: file, content: `written by the arm of ${file}\n` }) } },
    ],
    usage,
  });
  const done = { when: later, chunks: [{ text: 'The note is written.' }], usage, finish: 'stop' };
  return { turns: [write('call_1', FIRST_FILE), write('call_2', SECOND_FILE), done, done, done, done, done, done] };
}

describe('comparing a prompt in two arms', () => {
  let desktop: Desktop;
  let standin: ManagedProcess;
  let session: AppSession;
  let port = 0;
  let projectId = '';
  let folder = '';
  let adopted = '';
  let other = '';

  const text = (selector: string) => session.run(textOf, selector);
  const status = async () => (await text('[data-testid="arms-panel"] [role="status"]')) ?? '';
  const cards = () => session.run(armCards);
  const fileListed = (path: string) =>
    session.run((wanted: string) => [...document.querySelectorAll('[role="listbox"][aria-label="Files"] [role="option"]')].some((row) => row.getAttribute('title') === wanted), path);

  beforeAll(async () => {
    requireBuilt(agentBinary);
    requireBuilt(standinBinary);
    desktop = await Desktop.start({ keyringPassword: 'e2e-compare-password' });
    ({ child: standin, port } = await startStandin(standinBinary, desktop.env));
    const loaded = await fetch(`http://127.0.0.1:${port}/script`, { method: 'POST', body: JSON.stringify(script()) });
    expect(loaded.ok).toBe(true);

    session = await AppSession.start({
      binary: requireBuilt(hostBinary),
      desktop,
      env: { ...agentWithPackagesEnv(desktop), ...networkEnv },
    });
    await session.waitForHtmlData('launch', 'left', 60_000);
  });

  afterAll(async () => {
    await session?.stop();
    await standin?.stop();
    await desktop?.stop();
  });

  it('sets up a custom account against the stand-in in Settings', async () => {
    expect(await session.run(() => window.__TESSARY__.invoke('secret_get', { name: 'accounts.index' }))).toBeNull();
    await openAiSettings(session);
    await addCustomAccount(session, `http://127.0.0.1:${port}/v1`, 'standin-small');
    await waitFor(async () => (await text('[data-engine="pi"] [data-testid="engine-badge"]')) === 'ready · Custom / local (OpenAI-compatible) · standin-small', {
      what: 'the custom account in use',
    });
  });

  it('makes a project on the home screen', async () => {
    await session.browser.url('app://localhost/');
    await session.waitForHtmlData('launch', 'left', 60_000);
    const name = await session.browser.$('input[placeholder="My XR scene"]');
    await name.waitForDisplayed({ timeout: 60_000 });
    await name.setValue('Two arms');
    await session.browser.$('select').selectByVisibleText('React XR');
    const create = await session.browser.$('button=Create');
    await create.waitForEnabled({ timeout: 30_000 });
    await create.click();
    projectId = decodeURIComponent(
      await waitFor(async () => /^\/projects\/([^/]+)$/.exec(await session.run(() => location.pathname))?.[1], {
        what: 'the workspace of the new project',
        timeoutMs: 60_000,
      }),
    );
    await waitFor(async () => (await text('h1')) === 'Two arms', { what: 'the project name', timeoutMs: 60_000 });
    const projects = join(desktop.home.home, 'projects');
    folder = join(projects, readdirSync(projects)[0] ?? '');
    await waitFor(() => existsSync(join(folder, 'src', 'App.jsx')), { what: 'the project files' });
  });

  it('hands a typed prompt to the Compare view and launches the two ticked arms', async () => {
    const box = await session.browser.$('textarea[aria-label="Prompt"]');
    await box.waitForDisplayed();
    await box.addValue(PROMPT);
    await waitFor(async () => (await box.getValue()) === PROMPT, { what: 'the typed prompt' });
    const compare = await session.browser.$('button[aria-label="Compare"]');
    await compare.waitForEnabled({ timeout: 60_000 });
    await compare.click();

    await waitFor(async () => (await text('section[aria-label="Prompt for the arms"] p')) === PROMPT, { what: 'the prompt in the Compare view' });
    await waitFor(async () => 'engine: pi' in (await session.run(armChoiceBoxes)), { what: 'the pi engine among the arm choices', timeoutMs: 60_000 });
    expect((await session.run(armChoiceBoxes))['current engine']).toBe(true);
    await session.run(setArmChoice, 'engine: pi', true);
    await waitFor(async () => (await session.run(armChoiceBoxes))['engine: pi'] === true, { what: 'the pi arm ticked' });

    await session.browser.$('button=Run arms').click();
    await waitFor(async () => (await status()) === 'launched 2 arm(s)', { what: 'the launch status', timeoutMs: 60_000 });
    await waitFor(async () => (await cards()).length === 2, { what: 'two arm cards' });
    expect((await cards()).map((card) => card.label).sort()).toEqual([...ARMS].sort());
  });

  it('runs both arms to the end, each with the file it wrote', async () => {
    const shown = await waitFor(
      async () => {
        const now = await cards();
        return now.length === 2 && now.every((card) => card.line.startsWith('completed') && card.changes.length > 0) ? now : undefined;
      },
      { what: 'both arms completed with their changes', timeoutMs: 240_000 },
    );
    const fileOf = (card: Card) => FILES.filter((file) => card.changes.includes(`+ ${file}`));
    // Each arm wrote exactly one of the two files, and not the same one: the arms did not share a copy.
    expect(shown.map(fileOf).map((files) => files.length)).toEqual([1, 1]);
    expect(new Set(shown.flatMap(fileOf)).size).toBe(2);
    for (const file of FILES) expect(existsSync(join(folder, file))).toBe(false);
    [adopted, other] = [fileOf(shown[0] as Card)[0] ?? '', fileOf(shown[1] as Card)[0] ?? ''];
  });

  it('adopts one arm, whose file then shows in the project while the other arm’s does not', async () => {
    const first = (await cards())[0] as Card;
    const card = await session.browser.$(`[data-testid="arms-panel"] article[aria-label="${first.label}"]`);
    const adopt = await card.$('button=Adopt');
    await adopt.waitForEnabled();
    await adopt.click();
    await waitFor(async () => /^adopted \d+ file change\(s\)$/.test(await status()), { what: 'the adoption status' });
    expect(Number(/\d+/.exec(await status())?.[0])).toBe(first.changes.length);

    await waitFor(() => existsSync(join(folder, adopted)), { what: `${adopted} in the project folder` });
    expect(existsSync(join(folder, other))).toBe(false);
    await waitFor(() => fileListed(adopted), { what: `${adopted} in the file list`, timeoutMs: 30_000 });
    expect(await fileListed(other)).toBe(false);
  });

  it('discards the other arm, whose card goes away', async () => {
    const second = (await cards())[1] as Card;
    await session.browser.$(`[data-testid="arms-panel"] article[aria-label="${second.label}"]`).$('button=Discard').click();
    await waitFor(async () => (await cards()).every((card) => card.label !== second.label), { what: 'the discarded card to go', timeoutMs: 30_000 });
    expect(await cards()).toHaveLength(1);
    expect(existsSync(join(folder, other))).toBe(false);
    expect(await fileListed(other)).toBe(false);
  });
});
