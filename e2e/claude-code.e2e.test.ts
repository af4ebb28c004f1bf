// A new user chooses Claude Code in Settings → "AI for the agent", installs it from there (a real npm install
// from the registry into the app's state folder), and then runs a prompt in a project through it. Claude Code
// takes its key and model address from the app's environment here (ANTHROPIC_API_KEY, ANTHROPIC_BASE_URL), as
// a user's shell would give them, and talks to the scripted model stand-in's Messages stream.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentHomeEnv, npmCache } from './harness/host.ts';
import { agentBinary, hostBinary, repoRoot, requireBuilt } from './harness/paths.ts';
import { openAiSettings } from './harness/ai-settings.ts';
import { textOf } from './harness/page-commands.ts';
import { startStandin, type ManagedProcess } from './harness/processes.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

const standinBinary = join(repoRoot, 'build', 'standins', 'tessary-model-standin');
const API_KEY = 'sk-ant-e2e-claude-code';
const PROMPT = 'Add a red cube';
const CUBE = "export const Cube = 'red'\n";
// A large npm install on a busy machine: long, but only reached when something is broken.
const INSTALL_PATIENCE_MS = 15 * 60_000;

// The runner's way out to the registry (its proxy, the certificates it trusts), which the desktop's clean
// environment would otherwise lose.
const networkEnv = Object.fromEntries(
  ['NODE_EXTRA_CA_CERTS', 'SSL_CERT_FILE', 'SSL_CERT_DIR', 'npm_config_cafile', 'HTTPS_PROXY', 'https_proxy', 'HTTP_PROXY', 'http_proxy', 'NO_PROXY', 'no_proxy']
    .filter((name) => process.env[name] !== undefined)
    .map((name) => [name, process.env[name] as string]),
);

async function registryReachable(): Promise<boolean> {
  try {
    const reply = await fetch('https://registry.npmjs.org/@anthropic-ai%2fclaude-code', { method: 'HEAD', signal: AbortSignal.timeout(20_000) });
    return reply.status < 500;
  } catch {
    return false;
  }
}

const reachable = await registryReachable();
if (!reachable) console.warn('claude-code journey skipped: the npm registry (registry.npmjs.org) cannot be reached from here');

describe.skipIf(!reachable)('installing Claude Code from Settings and running a project through it', () => {
  let desktop: Desktop;
  let standin: ManagedProcess;
  let session: AppSession;
  let port = 0;
  let folder = '';

  const text = (selector: string) => session.run(textOf, selector);
  const badge = async () => (await text('[data-engine="claude-code"] [data-testid="engine-badge"]')) ?? '';
  const requests = async () => (await (await fetch(`http://127.0.0.1:${port}/requests`)).json()) as { method: string; path: string; headers: Record<string, string> }[];

  beforeAll(async () => {
    requireBuilt(agentBinary);
    requireBuilt(standinBinary);
    desktop = await Desktop.start({ keyringPassword: 'e2e-claude-code-password' });
    ({ child: standin, port } = await startStandin(standinBinary, desktop.env));
    session = await AppSession.start({
      binary: requireBuilt(hostBinary),
      desktop,
      env: {
        ...agentHomeEnv(desktop),
        ...networkEnv,
        npm_config_cache: npmCache,
        ANTHROPIC_BASE_URL: `http://127.0.0.1:${port}`,
        ANTHROPIC_API_KEY: API_KEY,
      },
    });
    await session.waitForHtmlData('launch', 'left', 60_000);
  });

  afterAll(async () => {
    await session?.stop();
    await standin?.stop();
    await desktop?.stop();
  });

  it('chooses the Claude Code card, which says it is not installed', async () => {
    expect(await session.run(() => window.__TESSARY__.invoke('secret_get', { name: 'accounts.index' }))).toBeNull();
    await openAiSettings(session);
    const card = await session.browser.$('[data-engine="claude-code"] button[role="radio"]');
    await card.waitForClickable();
    await card.click();
    await waitFor(async () => (await card.getAttribute('aria-checked')) === 'true', { what: 'the Claude Code card chosen' });
    await waitFor(async () => (await badge()) === 'not installed', { what: 'the not installed badge', timeoutMs: 60_000 });
  });

  it(
    'installs Claude Code from the card, after which the badge leaves "not installed"',
    async () => {
      const install = await session.browser.$('[data-testid="engine-panel-claude-code"]').$('button=Install Claude Code');
      await install.waitForClickable();
      await install.click();
      await waitFor(async () => (await text('[data-testid="engine-panel-claude-code"]'))?.includes('Installing…') === true, { what: 'the install to start' });
      const after = await waitFor(
        async () => {
          const now = await badge();
          return now !== 'not installed' && now !== 'checking…' && !((await text('[data-testid="engine-panel-claude-code"]')) ?? '').includes('Installing…') ? now : undefined;
        },
        { what: 'the install to end', timeoutMs: INSTALL_PATIENCE_MS, intervalMs: 1000 },
      );
      const panel = (await text('[data-testid="engine-panel-claude-code"]')) ?? '';
      expect(panel).not.toContain('did not finish');
      // With a key in its environment Claude Code counts itself signed in.
      expect(after).not.toBe('not signed in');
      expect(await session.browser.$('[data-engine="claude-code"] [data-testid="engine-badge"]').getAttribute('data-tone')).toBe('good');
      expect(existsSync(join(desktop.home.home, '.tessary', 'engines', 'claude-code', 'node_modules', '.bin', 'claude'))).toBe(true);
    },
    INSTALL_PATIENCE_MS + 60_000,
  );

  it('runs a prompt of a new project through Claude Code, which writes its file', async () => {
    await session.browser.url('app://localhost/');
    await session.waitForHtmlData('launch', 'left', 60_000);
    const name = await session.browser.$('input[placeholder="My XR scene"]');
    await name.waitForDisplayed({ timeout: 60_000 });
    await name.setValue('Cube by Claude');
    await session.browser.$('select').selectByVisibleText('React XR');
    const create = await session.browser.$('button=Create');
    await create.waitForEnabled({ timeout: 30_000 });
    await create.click();
    await waitFor(async () => (await text('h1')) === 'Cube by Claude', { what: 'the new project', timeoutMs: 60_000 });
    const projects = join(desktop.home.home, 'projects');
    folder = join(projects, readdirSync(projects)[0] ?? '');
    await waitFor(() => existsSync(join(folder, 'src', 'App.jsx')), { what: 'the project files' });

    // Claude Code writes with absolute paths; spare answers cover a fix the project's checks may ask for.
    const usage = { input: 100, output: 20 };
    const write = { tool_call: { id: 'toolu_w1', name: 'Write', arguments: JSON.stringify({ file_path: join(folder, 'src', 'Cube.jsx'), content: CUBE }) } };
    const done = { chunks: [{ text: 'The cube is in.' }], usage };
    const loaded = await fetch(`http://127.0.0.1:${port}/script`, {
      method: 'POST',
      body: JSON.stringify({ turns: [{ chunks: [{ text: 'Adding the cube.' }, write], usage }, done, done, done] }),
    });
    expect(loaded.ok).toBe(true);

    const box = await session.browser.$('textarea[aria-label="Prompt"]');
    await box.waitForDisplayed();
    await box.addValue(PROMPT);
    await waitFor(async () => (await box.getValue()) === PROMPT, { what: 'the typed prompt' });
    await session.browser.keys(['Enter']);
    await waitFor(async () => (await text('[data-testid="transcript"]'))?.includes(PROMPT) === true, { what: 'the prompt in the transcript' });
    await waitFor(async () => /^(completed|failed|cancelled)/.test((await text('[data-testid="run-status"]')) ?? ''), {
      what: 'the run to end',
      timeoutMs: 300_000,
    });
    expect(await text('[data-testid="run-status"]')).toMatch(/^completed/);
    expect(readFileSync(join(folder, 'src', 'Cube.jsx'), 'utf8')).toBe(CUBE);
    const sent = (await requests()).filter((request) => request.path === '/v1/messages');
    expect(sent.length).toBeGreaterThan(0);
    expect(sent[0]?.headers['x-api-key']).toBe(API_KEY);
  }, 400_000);
});
