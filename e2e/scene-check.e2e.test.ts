// A new user points the agent at a custom model endpoint in Settings, makes a React XR project on the home
// screen and asks for changes. After a run's changes the agent builds the app and opens it in the Chromium of
// this computer: a scene that throws as it renders shows as a failed scene check with the picture the check
// took, and a later run that repairs it passes. The real host runs the real agent service, which talks to the
// scripted model stand-in.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { addCustomAccount, openAiSettings } from './harness/ai-settings.ts';
import { Desktop } from './harness/desktop.ts';
import { agentWithPackagesEnv } from './harness/host.ts';
import { agentCall, textOf } from './harness/page-commands.ts';
import { agentBinary, hostBinary, repoRoot, requireBuilt } from './harness/paths.ts';
import { type ManagedProcess, startStandin } from './harness/processes.ts';
import { pictureColours } from './harness/preview-page.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

const standinBinary = join(repoRoot, 'build', 'standins', 'tessary-model-standin');
const HEAD = 'export default function App() {';
const BROKEN = `${HEAD}\n  if (globalThis.document) throw new Error('the scene broke on purpose')`;
const usage = { input: 400, output: 60, cache_read: 0, cache_write: 0, cost: 0.001 };

const writeApp = (id: string, content: string) => ({
  chunks: [{ tool_call: { id, name: 'write_file', arguments: JSON.stringify({ file_path: 'src/App.jsx', content }) } }],
  usage,
  finish: 'tool_calls',
});
const say = (text: string) => ({ chunks: [{ text }], usage, finish: 'stop' });

describe('the scene check after the agent’s changes', () => {
  let desktop: Desktop;
  let standin: ManagedProcess;
  let session: AppSession;
  let port = 0;
  let projectId = '';
  let app = '';

  const text = (selector: string) => session.run(textOf, selector);
  const transcript = async () => (await text('[data-testid="transcript"]')) ?? '';
  const play = async (turns: unknown[]) => {
    const loaded = await fetch(`http://127.0.0.1:${port}/script`, {
      method: 'POST',
      body: JSON.stringify({ models: [{ id: 'standin-small', name: 'Stand-in Small' }], turns }),
    });
    expect(loaded.ok).toBe(true);
  };

  /**
   * Sends a prompt and waits for its run to complete. (The transcript draws only the rows near its end, so
   * the prompt may no longer be among them: the run's status tells.)
   */
  async function runPrompt(prompt: string): Promise<void> {
    const status = () => text('[data-testid="run-status"]');
    const before = await status();
    const box = await session.browser.$('textarea[aria-label="Prompt"]');
    await box.waitForDisplayed({ timeout: 30_000 });
    await box.addValue(prompt);
    await waitFor(async () => (await box.getValue()) === prompt, { what: 'the typed prompt' });
    await session.browser.keys(['Enter']);
    await waitFor(
      async () => {
        const now = await status();
        return now !== before && now?.startsWith('completed') === true;
      },
      { what: `the run of "${prompt}" to complete`, timeoutMs: 420_000, intervalMs: 500 },
    );
  }

  /** Waits until the last scene check verdict and the last closing status shown are these; yields the transcript. */
  const endsWith = (verdict: string, closing: string) =>
    waitFor(
      async () => {
        const shown = await transcript();
        const last = { verdict: shown.match(/[✓✗] scene check/g)?.at(-1), closing: [...shown.matchAll(/— (\w+) —/g)].at(-1)?.[1] };
        return last.verdict === verdict && last.closing === closing ? shown : undefined;
      },
      { what: `"${verdict}" and "— ${closing} —" as the transcript's last`, timeoutMs: 60_000 },
    );

  /** The smoke check's pictures in the transcript once `count` of them have loaded, in order. */
  const smokePictures = (count: number) =>
    waitFor(
      () =>
        session.run((wanted: number) => {
          const images = [
            ...document.querySelectorAll<HTMLImageElement>('[data-testid="transcript"] img[alt^="App as loaded by the smoke check"]'),
          ];
          const loaded = images.filter((image) => image.complete && image.naturalWidth > 0);
          return loaded.length >= wanted ? loaded.map((image) => ({ alt: image.alt, src: image.src })) : null;
        }, count),
      { what: `${count} smoke check picture(s) in the transcript`, timeoutMs: 60_000 },
    );

  beforeAll(async () => {
    requireBuilt(agentBinary);
    requireBuilt(standinBinary);
    desktop = await Desktop.start({ keyringPassword: 'e2e-scene-password' });
    ({ child: standin, port } = await startStandin(standinBinary, desktop.env));
    await play([]);
    session = await AppSession.start({
      binary: requireBuilt(hostBinary),
      desktop,
      env: agentWithPackagesEnv(desktop),
    });
    await session.waitForHtmlData('launch', 'left', 60_000);
  });

  afterAll(async () => {
    await session?.stop();
    await standin?.stop();
    await desktop?.stop();
  });

  it('sets up the model account in Settings and makes a React XR project on the home screen', async () => {
    await openAiSettings(session);
    await addCustomAccount(session, `http://127.0.0.1:${port}/v1`, 'standin-small');
    await waitFor(
      async () => (await text('[data-engine="pi"] [data-testid="engine-badge"]')) === 'ready · Custom / local (OpenAI-compatible) · standin-small',
      { what: 'the custom account in use' },
    );

    await session.browser.url('app://localhost/');
    await session.waitForHtmlData('launch', 'left', 60_000);
    await session.browser.$('li=No projects yet.').waitForDisplayed({ timeout: 30_000 });
    await session.browser.$('input[placeholder="My XR scene"]').setValue('Garden check');
    await session.browser.$('select').selectByVisibleText('React XR');
    const create = session.browser.$('button=Create');
    await create.waitForEnabled({ timeout: 30_000 });
    await create.click();
    const route = await waitFor(async () => /^\/projects\/([^/]+)$/.exec(await session.run(() => location.pathname))?.[1], {
      what: 'the workspace of the new project',
      timeoutMs: 60_000,
    });
    projectId = decodeURIComponent(route);
    await waitFor(async () => (await text('h1')) === 'Garden check', { what: 'the project name', timeoutMs: 60_000 });

    // The checks build and open the app: they need its packages.
    await waitFor(
      async () => {
        const project = (await session.run(agentCall, 'GET', `/projects/${encodeURIComponent(projectId)}`)) as { install: string; installError?: string };
        if (project.install === 'failed') throw new Error(`the packages did not install: ${project.installError ?? ''}`);
        return project.install === 'done';
      },
      { what: 'the project’s packages', timeoutMs: 300_000, intervalMs: 1000 },
    );
    const projects = join(desktop.home.home, 'projects');
    app = readFileSync(join(projects, readdirSync(projects)[0] ?? '', 'src', 'App.jsx'), 'utf8');
    expect(app).toContain(HEAD);
  }, 480_000);

  it('shows the failed scene check of a scene that throws, with the picture it took', async () => {
    // The model writes the broken scene, finishes, is told the scene did not load, and gives up.
    await play([writeApp('w1', app.replace(HEAD, BROKEN)), say('Done.'), say('I could not find the cause.')]);
    await runPrompt('Make the garden glow');
    const shown = await endsWith('✗ scene check', 'check_failed');
    expect(shown).toContain('✓ build check — ');
    expect(shown).toMatch(/✗ scene check — the scene did not appear; 1 error: Uncaught Error: the scene broke on purpose/);
    const [picture] = await smokePictures(1);
    expect(picture?.alt).toBe('App as loaded by the smoke check (attempt 1)');
  }, 480_000);

  it('passes the scene check once a later run writes a scene that loads', async () => {
    await play([writeApp('w2', app), say('Fixed it.')]);
    await runPrompt('Put the garden back');
    const shown = await endsWith('✓ scene check', 'success');
    // The scene as drawn: the background, the bench, the floor and the coloured shapes.
    // Each scene check keeps a picture; the transcript may still show the first run's.
    const checks = shown.match(/[✓✗] scene check/g)?.length ?? 0;
    const passed = (await smokePictures(checks)).at(-1);
    expect(passed?.alt).toBe('App as loaded by the smoke check (attempt 1)');
    const { colours, commonest } = await session.run(pictureColours, passed?.src ?? '');
    expect(colours).toBeGreaterThanOrEqual(8);
    expect(commonest).toBeLessThan(0.9);
  }, 480_000);

  it('makes the passing check’s picture the project’s picture, which the Captures tab shows', async () => {
    await session.browser.$('[role="tablist"][aria-label="Project content"]').$('button=Captures').click();
    const cover = await waitFor(
      () =>
        session.run(() => {
          const image = document.querySelector<HTMLImageElement>('img[alt="The project\'s picture"]');
          return image !== null && image.complete && image.naturalWidth > 0 ? image.src : null;
        }),
      { what: 'the project’s picture to load' },
    );
    // The page may draw a picture it has just decoded before its pixels are there: look until they are.
    await waitFor(async () => (await session.run(pictureColours, cover)).colours >= 8, { what: 'the picture’s colours' });
    // Kept in the project as a PNG.
    const projects = join(desktop.home.home, 'projects');
    const bytes = [...readFileSync(join(projects, readdirSync(projects)[0] ?? '', '.tessary', 'cover.png')).subarray(0, 4)];
    expect(bytes).toEqual([0x89, 0x50, 0x4e, 0x47]);
  }, 120_000);
});
