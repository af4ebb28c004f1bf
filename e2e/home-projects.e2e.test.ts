// A user makes a project from the "React XR" template on the home screen, lands in its workspace, comes back
// to the list, finds it there with the state of its package installation, and deletes it after confirming.
// The real host runs the real agent service, which installs the project's packages with npm from the build's
// package cache.
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Desktop } from './harness/desktop.ts';
import { agentWithPackagesEnv } from './harness/host.ts';
import { agentBinary, hostBinary, requireBuilt } from './harness/paths.ts';
import { runToEnd } from './harness/processes.ts';
import { AppSession } from './harness/session.ts';
import { waitFor } from './harness/wait.ts';

describe('managing projects from the home screen', () => {
  let desktop: Desktop;
  let session: AppSession;
  let projectId = '';

  const path = () => session.run(() => location.pathname);
  const rowDetails = (id: string) =>
    session.run(
      (wanted: string) =>
        document.querySelector(`li[data-project="${wanted}"] a span:last-child`)?.textContent ?? null,
      id,
    );

  beforeAll(async () => {
    requireBuilt(agentBinary);
    desktop = await Desktop.start();
    session = await AppSession.start({
      binary: requireBuilt(hostBinary),
      desktop,
      env: agentWithPackagesEnv(desktop),
    });
    await session.waitForHtmlData('launch', 'left', 60_000);
    expect(await session.htmlData('agent')).toBe('ready');
  });

  afterAll(async () => {
    await session?.stop();
    await desktop?.stop();
  });

  it('starts with an empty list', async () => {
    const empty = await session.browser.$('li=No projects yet.');
    await empty.waitForDisplayed({ timeout: 30_000 });
  });

  it('creates a project from "React XR" and opens its workspace', async () => {
    await session.browser.$('input[placeholder="My XR scene"]').setValue('  Marble run  ');
    const picker = await session.browser.$('select');
    await picker.selectByVisibleText('React XR');
    expect(await session.browser.$('p*=You could ask for:').getText()).toContain('Turn the bench into a marble run');
    const create = await session.browser.$('button=Create');
    await create.waitForEnabled({ timeout: 30_000 });
    await create.click();

    const workspace = await waitFor(async () => /^\/projects\/([^/]+)$/.exec(await path())?.[1], {
      what: 'the workspace route of the new project',
      timeoutMs: 60_000,
    });
    projectId = decodeURIComponent(workspace);
    expect(projectId).not.toBe('');
  });

  it('goes back to the list, where the project shows with its install state', async () => {
    await session.browser.back();
    await waitFor(async () => (await path()) === '/', { what: 'the home route' });
    const details = await waitFor(() => rowDetails(projectId), { what: `the row of project ${projectId}`, timeoutMs: 30_000 });
    expect(details).toMatch(new RegExp(`^react-xr-developer · ${projectId} · deps (pending|running|done|failed)`));
    const name = await session.run(
      (wanted: string) => document.querySelector(`li[data-project="${wanted}"] a span:first-child`)?.textContent ?? null,
      projectId,
    );
    expect(name).toBe('Marble run');
  });

  it('deletes the project after the user confirms', async () => {
    const folder = join(desktop.home.home, 'projects');
    await session.browser.$(`li[data-project="${projectId}"] button[title="Delete"]`).click();
    await waitFor(() => session.browser.getAlertText(), { what: 'the confirmation dialog' }).then((text) =>
      expect(text).toBe('Delete "Marble run"?'),
    );
    await session.browser.acceptAlert();

    await waitFor(async () => (await rowDetails(projectId)) === null, { what: 'the row to go', timeoutMs: 60_000 });
    const empty = await session.browser.$('li=No projects yet.');
    await empty.waitForDisplayed({ timeout: 30_000 });
    const listed = await session.run(async () => {
      const info = (await window.__TESSARY__.invoke('sidecar_info')) as { port: number; token: string };
      const reply = await fetch(`http://127.0.0.1:${info.port}/projects`, { headers: { authorization: `Bearer ${info.token}` } });
      return ((await reply.json()) as { id: string }[]).map((project) => project.id);
    });
    expect(listed).toEqual([]);
    expect(existsSync(folder) ? readdirSync(folder) : []).toEqual([]);
  });

  it('answers a fork link opened while it runs with a new project or the reason there is none', async () => {
    const second = await runToEnd(hostBinary, ['tessary://fork/ab12cd34'], { env: session.env, timeoutMs: 30_000 });
    expect(second.exit.code).toBe(0);
    const outcome = await waitFor(
      () =>
        session.run(() => {
          if (location.pathname.startsWith('/projects/')) return { opened: location.pathname };
          const notice = document.querySelector('aside[aria-label="Fork"]')?.textContent ?? '';
          return notice.startsWith('Could not fork') ? { failed: notice } : null;
        }),
      { what: 'the fork to open a project or say why it could not', timeoutMs: 60_000 },
    );
    if ('failed' in outcome) expect(outcome.failed).toMatch(/^Could not fork ab12cd34: \S/);
    else expect(outcome.opened).toMatch(/^\/projects\/[^/]+$/);
  });
});
