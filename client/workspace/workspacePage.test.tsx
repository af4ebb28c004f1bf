import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../core/testing/fakeHost';
import { renderApp } from '../app/testing/renderApp';
import { stubFetch, type SentRequest } from '../core/testing/stubFetch';

type Reply = (request: SentRequest) => Response | Promise<Response>;

const PROJECT = { id: 'p1', name: 'Sky garden', template: 'react-xr-developer', install: 'done' };

/** A scripted agent service: replies by "METHOD /path"; lists the workspace reads are empty by default. */
function agent(replies: Record<string, Reply | unknown>) {
  const defaults: Record<string, unknown> = {
    'GET /projects/p1': PROJECT,
    'GET /projects/p1/files': ['index.html', 'src/App.jsx'],
    'GET /projects/p1/file': { path: 'src/App.jsx', content: 'export default 1;\n' },
    'GET /projects/p1/worlds': { worlds: [], maxBytes: 0, types: [] },
    'GET /projects/p1/assets': { assets: [], folders: {} },
    'GET /memory': { user: [], project: [] },
    'GET /usage': { total: { costUsd: 0, input: 0, output: 0 }, runs: [] },
  };
  const table = { ...defaults, ...replies };
  return stubFetch((request) => {
    const key = `${request.method} ${new URL(request.url).pathname}`;
    const reply = table[key];
    if (reply === undefined) return Response.json([]);
    return typeof reply === 'function' ? (reply as Reply)(request) : Response.json(reply);
  });
}

async function openWorkspace(host: FakeHost) {
  const view = await renderApp('/projects/p1');
  await vi.waitFor(() => expect(host.pending.map((call) => call.command)).toContain('sidecar_info'), {
    timeout: 10_000,
  });
  host.answer('sidecar_info', { port: 4600, token: 'e'.repeat(64) });
  return view;
}

const failing = (status: number, error: string) => () => Response.json({ error }, { status });

// jsdom lays nothing out; the editor asks text ranges for their boxes.
beforeAll(() => {
  const none = () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] });
  Range.prototype.getClientRects = none as unknown as Range['getClientRects'];
  Range.prototype.getBoundingClientRect = () => new DOMRect();
});

// The file list shows the rows that fit its box; give every box some room.
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(300);
});

afterEach(() => {
  for (const key of ['agent', 'launch']) delete document.documentElement.dataset[key];
});

describe('the workspace page', () => {
  it('counts as installing until the record arrives, and shows the file list under Captures meanwhile', async () => {
    const host = installFakeHost();
    agent({ 'GET /projects/p1': () => new Promise<Response>(() => undefined) });
    await openWorkspace(host);
    expect(await screen.findByRole('heading', { name: '…' })).toBeInTheDocument();
    expect(screen.getByTestId('packages-status').textContent).toBe(' · installing packages…');
    expect(screen.getByRole('button', { name: 'Split' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Preview' })).toBeDisabled();
    fireEvent.click(screen.getByRole('tab', { name: 'Captures' }));
    expect(await screen.findByRole('option', { name: 'src/App.jsx' })).toBeInTheDocument();
  });

  it("shows the project's pictures under Captures once the record is there", async () => {
    const host = installFakeHost();
    agent({
      'GET /projects/p1/captures': { captures: [] },
      'GET /projects/p1/cover': failing(404, 'This project has no picture yet.'),
    });
    await openWorkspace(host);
    expect(await screen.findByRole('heading', { name: 'Sky garden' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: 'Captures' }));
    expect(await screen.findByText('Press Capture above the preview to take a picture of what you see there.')).toBeVisible();
    expect(screen.getByText(/^None yet\./)).toBeVisible();
    expect(screen.getByText(/^Sky garden · made with Tessary, via /)).toBeVisible();
    expect(screen.queryByRole('option', { name: 'src/App.jsx' })).toBeNull();
  });

  it('offers to install the packages again after a failed install', async () => {
    const host = installFakeHost();
    const { sent } = agent({
      'GET /projects/p1': { ...PROJECT, install: 'failed', installError: 'npm ERR! offline' },
      'POST /projects/p1/install': {},
    });
    await openWorkspace(host);
    const notice = await screen.findByText('packages failed to install');
    expect(notice).toHaveAttribute('title', 'npm ERR! offline');
    expect(screen.getByTestId('packages-status')).toHaveTextContent(
      'react-xr-developer · packages failed to install Install packages again',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Install packages again' }));
    await vi.waitFor(() =>
      expect(sent.some((request) => request.method === 'POST' && request.url.endsWith('/projects/p1/install'))).toBe(true),
    );
  });

  it('shows a failed preview start in the red strip and keeps the view', async () => {
    const host = installFakeHost();
    agent({ 'POST /projects/p1/preview': failing(501, 'Previews are not available yet') });
    await openWorkspace(host);
    const preview = await screen.findByRole('button', { name: 'Preview' });
    await vi.waitFor(() => expect(preview).toBeEnabled());
    fireEvent.click(preview);
    expect(await screen.findByRole('alert')).toHaveTextContent('Previews are not available yet');
    expect(screen.getByRole('button', { name: 'Code' })).toHaveAttribute('aria-pressed', 'true');
  });

  it('shows the live preview of a web project in its frame, a new frame for each start', async () => {
    const host = installFakeHost();
    let starts = 0;
    agent({ 'POST /projects/p1/preview': () => Response.json({ url: `http://127.0.0.1:5173/?n=${(starts += 1)}` }) });
    await openWorkspace(host);
    const preview = await screen.findByRole('button', { name: 'Preview' });
    await vi.waitFor(() => expect(preview).toBeEnabled());
    fireEvent.click(preview);
    const frame = await screen.findByTitle('preview');
    expect(frame).toHaveAttribute('src', 'http://127.0.0.1:5173/?n=1');
    expect(screen.getByRole('button', { name: 'Record' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Reload preview' }));
    await vi.waitFor(() => expect(screen.getByTitle('preview')).toHaveAttribute('src', 'http://127.0.0.1:5173/?n=2'));
    expect(screen.getByTitle('preview')).not.toBe(frame);
  });

  it('opens App.jsx first and marks a chosen file as open', async () => {
    const host = installFakeHost();
    agent({});
    await openWorkspace(host);
    await vi.waitFor(() => expect(screen.getByTestId('editor-path')).toHaveTextContent(/^src\/App\.jsx$/), {
      timeout: 10_000,
    });
    expect(await screen.findByRole('option', { name: 'src/App.jsx' })).toHaveAttribute('aria-selected', 'true');
    fireEvent.click(screen.getByRole('option', { name: 'index.html' }));
    expect(screen.getByTestId('editor-path')).toHaveTextContent(/^index\.html$/);
    expect(screen.getByRole('option', { name: 'index.html' })).toHaveAttribute('aria-selected', 'true');
  });

  it('shows the cost of the project once it had a run', async () => {
    const host = installFakeHost();
    agent({ 'GET /usage': { total: { costUsd: 0.4567, input: 1, output: 1 }, runs: [{}, {}, {}] } });
    await openWorkspace(host);
    expect(await screen.findByTitle('Cost of every run in this project')).toHaveTextContent('$0.46 · 3 runs');
  });
});

describe('history', () => {
  const versions = [
    { sha: 'c0ffee1234', message: 'Add a fountain\n\nwith water', at: new Date().toISOString(), files: 1 },
    { sha: 'deadbeef99', message: 'Start "Sky garden"', at: '2020-01-01T00:00:00Z', files: 12, engine: 'builtin' },
  ];

  async function askToRestore(restore: Reply | unknown) {
    const host = installFakeHost();
    const { sent } = agent({
      'GET /projects/p1/history': versions,
      'GET /projects/p1/history/deadbeef99': [{ kind: 'added', path: 'src/App.jsx' }, { kind: 'removed', path: 'old.js' }],
      'GET /projects/p1/history/c0ffee1234': [{ kind: 'changed', path: 'src/App.jsx' }],
      'POST /projects/p1/history/deadbeef99/restore': restore,
    });
    await openWorkspace(host);
    fireEvent.click(await screen.findByRole('button', { name: /History/ }));
    const popover = await screen.findByRole('dialog', { name: 'Versions' });
    expect(within(popover).getByText('Versions · 2')).toBeInTheDocument();
    fireEvent.click(within(popover).getByRole('button', { name: /Add a fountain/ }));
    expect(await within(popover).findByText('This is the current version.')).toBeInTheDocument();
    expect(within(popover).getByRole('button', { name: /Add a fountain/ })).toHaveTextContent('just now · 1 file');
    fireEvent.click(within(popover).getByRole('button', { name: /Start "Sky garden"/ }));
    expect(await within(popover).findByText('− old.js')).toBeInTheDocument();
    expect(within(popover).getByText(/^deadbee · builtin · /)).toBeInTheDocument();
    fireEvent.click(within(popover).getByRole('button', { name: 'Restore this version' }));
    expect(within(popover).getByText('Put every file back to this version? Later versions stay in the history.')).toBeInTheDocument();
    const fileReads = () => sent.filter((request) => new URL(request.url).pathname === '/projects/p1/file').length;
    const readsBefore = fileReads();
    fireEvent.click(within(popover).getByRole('button', { name: 'Restore' }));
    return { popover, fileReads, readsBefore };
  }

  it('restores an earlier version and reads the files again', async () => {
    const { popover, fileReads, readsBefore } = await askToRestore({ changed: true });
    expect(await within(popover).findByText('Restored to deadbee; recorded as a new version.')).toBeInTheDocument();
    expect(within(popover).queryByText(/Put every file back/)).toBeNull();
    await vi.waitFor(() => expect(fileReads()).toBeGreaterThan(readsBefore));
  });

  it('says when the project already matched, and reads nothing again', async () => {
    const { popover, fileReads, readsBefore } = await askToRestore({ changed: false });
    expect(await within(popover).findByText('The project already matched that version.')).toBeInTheDocument();
    expect(fileReads()).toBe(readsBefore);
  });

  it("shows the service's message when the restore fails", async () => {
    const { popover } = await askToRestore(failing(409, 'A run is changing this project'));
    expect(await within(popover).findByText('A run is changing this project')).toBeInTheDocument();
    expect(within(popover).queryByText(/Put every file back/)).toBeNull();
  });
});

describe('assets', () => {
  it('adds the chosen files one by one, keeps those added before a failure, and selects the first', async () => {
    const host = installFakeHost();
    const listed: { path: string; kind: string; bytes: number }[] = [];
    const adds: string[] = [];
    agent({
      'GET /projects/p1/assets': () =>
        Response.json({ assets: listed, folders: { model: 'public/models', image: 'public/images', audio: 'public/sound' } }),
      'POST /projects/p1/assets': async (request: SentRequest) => {
        const { path } = JSON.parse(String(request.init.body)) as { path: string };
        adds.push(path);
        if (path.endsWith('broken.png')) return Response.json({ error: 'broken.png is not a picture' }, { status: 400 });
        const landed = `public/images/${path.slice(path.lastIndexOf('/') + 1)}`;
        listed.push({ path: landed, kind: 'image', bytes: 20_000_000 });
        return Response.json({ path: landed });
      },
    });
    await openWorkspace(host);
    fireEvent.click(await screen.findByRole('tab', { name: 'Assets' }));
    expect(
      await screen.findByText('No assets yet. Add models, images or sound from this computer, or ask the agent for them.'),
    ).toBeInTheDocument();
    const add = screen.getByRole('button', { name: /Add/ });
    await vi.waitFor(() =>
      expect(add).toHaveAttribute('title', 'Models go to public/models, images to public/images, sound to public/sound'),
    );
    fireEvent.click(add);
    await vi.waitFor(() => expect(host.pending.map((call) => call.command)).toContain('dialog_open'));
    expect(host.pending.find((call) => call.command === 'dialog_open')?.args).toEqual({
      title: 'Add assets to the project',
      multiple: true,
    });
    host.answer('dialog_open', ['/home/u/sun.png', '/home/u/broken.png', '/home/u/moon.png']);

    expect(await screen.findByText('broken.png is not a picture')).toBeInTheDocument();
    expect(adds).toEqual(['/home/u/sun.png', '/home/u/broken.png']);
    const preview = await screen.findByRole('figure');
    expect(preview).toHaveTextContent('public/images/sun.png');
    expect(preview).toHaveTextContent('19 MB');
    expect(screen.getByRole('button', { name: 'All 1' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Images 1' })).toBeInTheDocument();
  });
});
