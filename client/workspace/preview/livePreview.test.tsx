import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { Profiler, useEffect } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import { EditorPane } from '../editor/editorPane';
import { useWorkspaceState, type WorkspaceState, type WorkspaceView } from '../workspaceState';
import type { SceneNode } from './frameMessages';
import { LivePreview } from './livePreview';

const ADDRESS = 'http://127.0.0.1:5173/';
const FIXTURE = 'tests/xr/2026-01-02T03-04-05-678Z.xrrec.json';
const FILES = ['src/App.jsx', 'src/Table.jsx', FIXTURE, 'tests/xr/bare.xrrec.json', 'tests/xr/empty.xrrec.json'];
const TABLE = 'export function Table() {\n  return (\n    <mesh name="cup" />\n  );\n}\n';
const TREE: SceneNode[] = [
  { id: 's', parent: null, name: '', type: 'Scene', visible: true, rig: false },
  { id: 'cup', parent: 's', name: 'cup', type: 'Mesh', visible: true, rig: false, source: 'src/Table.jsx:3:5-3:23' },
  { id: 'hand', parent: 's', name: 'hand', type: 'Group', visible: true, rig: true },
];

beforeAll(() => {
  const none = () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] });
  Range.prototype.getClientRects = none as unknown as Range['getClientRects'];
  Range.prototype.getBoundingClientRect = () => new DOMRect();
});

let files: Map<string, string>;
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(300);
  files = new Map([
    ['src/App.jsx', 'export default 1;\n'],
    ['src/Table.jsx', TABLE],
    [FIXTURE, JSON.stringify({ format: 'tessary.xrrec', version: 1, mode: 'immersive-vr', room: null, golden: null, scene: TREE, iwer: { frames: [[0]] } })],
    ['tests/xr/bare.xrrec.json', JSON.stringify({ frames: [[0], [1]] })],
    ['tests/xr/empty.xrrec.json', JSON.stringify({ iwer: { frames: [] } })],
  ]);
  vi.spyOn(agentApi.projects, 'readFile').mockImplementation(async (_id, path) => ({ path, content: files.get(path) ?? '' }));
});

afterEach(() => {
  vi.useRealTimers();
});

/** The workspace's state, the editor and the live preview of one generation, as the page puts them together. */
function renderPreview(view: WorkspaceView = 'preview') {
  let current: WorkspaceState | undefined;
  const commits = { count: 0 };
  function Harness() {
    const state = useWorkspaceState('p1');
    current = state;
    const { setView } = state;
    useEffect(() => setView(view), [setView]);
    return (
      <>
        {state.view === 'split' && <EditorPane state={state} files={FILES} />}
        <Profiler id="preview" onRender={() => (commits.count += 1)}>
          <LivePreview
            projectId="p1"
            address={ADDRESS}
            files={FILES}
            sceneOpen={state.sceneOpen}
            onSceneOpen={state.setSceneOpen}
            pickedObject={state.pickedObject}
            onPick={state.pickObject}
            cursor={state.editorCursor}
          />
        </Profiler>
      </>
    );
  }
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <Harness />
    </QueryClientProvider>,
  );
  const frame = screen.getByTitle('preview') as HTMLIFrameElement;
  const frameWindow = frame.contentWindow as Window;
  const posted = vi.spyOn(frameWindow, 'postMessage').mockImplementation(() => undefined);
  /** A message from `source` (the frame's window unless told) arriving at the workspace. */
  const fromFrame = (data: Record<string, unknown>, source: unknown = frameWindow) => {
    const event = new MessageEvent('message', { data: { type: 'tessary-xr', ...data } });
    Object.defineProperty(event, 'source', { value: source });
    act(() => {
      window.dispatchEvent(event);
    });
  };
  const sent = () => posted.mock.calls.map(([message]) => message as Record<string, unknown>);
  return { frame, fromFrame, sent, posted, commits, client, state: () => current as WorkspaceState };
}

const toolbar = () => screen.getByRole('toolbar', { name: 'Preview' });

describe('the live preview', () => {
  it('makes the frame with its permissions, and lists the toolbar in order with its tooltips', () => {
    const { frame, fromFrame } = renderPreview();
    expect(frame).toHaveAttribute('src', ADDRESS);
    expect(frame).toHaveAttribute('sandbox', 'allow-forms allow-scripts allow-same-origin');
    expect(frame).toHaveAttribute('allow', 'xr-spatial-tracking; accelerometer; gyroscope; magnetometer; fullscreen');
    fromFrame({ op: 'ready', device: 'quest3' });
    fromFrame({ op: 'room', room: 'living_room' });
    const labels = [...toolbar().children].map((child) => child.getAttribute('aria-label') ?? child.textContent);
    expect(labels).toEqual([' Scene', 'XR', ' Record', 'Headset', 'Room', 'Fixture', '']);
    expect(screen.getByRole('button', { name: 'Scene' })).toHaveAttribute(
      'title',
      'The live scene hierarchy: click an object to outline it and open its code',
    );
    expect(screen.getByText('XR')).toHaveAttribute(
      'title',
      'Enter AR/VR in the preview first, then record a play-through as a fixture',
    );
  });

  it('shows the headset and room the frame reports, asks it for others, and ignores other windows', () => {
    const { fromFrame, sent } = renderPreview();
    fromFrame({ op: 'ready', device: 'glasses' }, window);
    fromFrame({ op: 'room', room: 'music_room' }, window);
    expect(screen.queryByRole('combobox', { name: 'Headset' })).toBeNull();
    expect(screen.queryByRole('combobox', { name: 'Room' })).toBeNull();

    fromFrame({ op: 'ready', device: 'quest3' });
    fromFrame({ op: 'room', room: 'office_large' });
    const device = screen.getByRole('combobox', { name: 'Headset' });
    const room = screen.getByRole('combobox', { name: 'Room' });
    expect(device).toHaveValue('quest3');
    expect(device).toHaveAttribute(
      'title',
      'Which headset is emulated. Meta VR Glasses: aim with your eyes, pinch to select, a narrower view',
    );
    expect(within(device).getAllByRole('option').map((o) => o.textContent)).toEqual(['Quest 3', 'Meta VR Glasses']);
    expect(within(room).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'living room',
      'meeting room',
      'music room',
      'office large',
      'office small',
    ]);
    expect(room).toHaveValue('office_large');

    fireEvent.change(device, { target: { value: 'glasses' } });
    fireEvent.change(room, { target: { value: 'music_room' } });
    expect(sent()).toEqual([
      { type: 'tessary-xr', op: 'device', device: 'glasses' },
      { type: 'tessary-xr', op: 'room', room: 'music_room' },
    ]);
    // The menus follow the frame, not the choice.
    expect(device).toHaveValue('quest3');
    fromFrame({ op: 'ready', device: 'glasses' });
    expect(device).toHaveValue('glasses');
  });

  it('asks for the scene every second while the tree is open, and redraws only when the scene changed', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { fromFrame, sent, commits } = renderPreview();
    fireEvent.click(screen.getByRole('button', { name: 'Scene' }));
    expect(screen.getByText('Waiting for the preview…')).toBeInTheDocument();
    const asked = () => sent().filter((message) => message.op === 'tree').length;
    expect(asked()).toBe(1);
    act(() => vi.advanceTimersByTime(1000));
    expect(asked()).toBe(2);

    fromFrame({ op: 'tree', nodes: TREE });
    expect(screen.getAllByRole('treeitem').map((row) => row.textContent)).toEqual(['Scene', 'cupMeshTable.jsx:3']);
    const before = commits.count;
    fromFrame({ op: 'tree', nodes: JSON.parse(JSON.stringify(TREE)) as SceneNode[] });
    expect(commits.count).toBe(before);
    fromFrame({ op: 'tree', nodes: [...TREE, { ...TREE[1], id: 'cup2', name: 'saucer' }] });
    expect(commits.count).toBeGreaterThan(before);
    expect(screen.getAllByRole('treeitem')).toHaveLength(3);

    fireEvent.click(screen.getByRole('checkbox', { name: 'rig' }));
    expect(screen.getAllByRole('treeitem')).toHaveLength(4);
    fireEvent.change(screen.getByPlaceholderText('filter objects…'), { target: { value: 'sofa' } });
    expect(screen.getByText('No match.')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Scene' }));
    act(() => vi.advanceTimersByTime(3000));
    expect(asked()).toBe(2);
  });

  it('draws only the rows in view of a large scene', () => {
    const { fromFrame } = renderPreview();
    fireEvent.click(screen.getByRole('button', { name: 'Scene' }));
    const nodes: SceneNode[] = [{ id: 'root', parent: null, name: '', type: 'Scene', visible: true, rig: false }];
    for (let i = 0; i < 2000; i += 1) {
      nodes.push({ id: `n${i}`, parent: 'root', name: `box ${i}`, type: 'Mesh', visible: true, rig: false });
    }
    fromFrame({ op: 'tree', nodes });
    const drawn = screen.getAllByRole('treeitem').length;
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(200);
    fireEvent.change(screen.getByPlaceholderText('filter objects…'), { target: { value: 'box 1999' } });
    expect(screen.getAllByRole('treeitem').map((row) => row.textContent)).toEqual(['Scene', 'box 1999Mesh']);
  });

  it('outlines a chosen row and opens its code, turning the preview into the split view', async () => {
    const { fromFrame, sent, state } = renderPreview();
    fireEvent.click(screen.getByRole('button', { name: 'Scene' }));
    fromFrame({ op: 'tree', nodes: TREE });
    fireEvent.click(screen.getByTitle('Mesh — src/Table.jsx:3:5-3:23'));
    expect(sent()).toContainEqual({ type: 'tessary-xr', op: 'select', id: 'cup' });
    expect(state().pickedObject).toBe('cup');
    expect(state().view).toBe('split');
    expect(await screen.findByTestId('editor-path')).toHaveTextContent('src/Table.jsx');
    expect(screen.getByRole('treeitem', { selected: true })).toHaveTextContent('cup');
  });

  it('opens the code of an object picked in the frame, and nothing for a location outside the project', async () => {
    const { fromFrame, sent, state } = renderPreview();
    fromFrame({ op: 'picked', id: 'x', source: '../secret.jsx:1:1-1:2' });
    expect(state().pickedObject).toBe('x');
    expect(state().view).toBe('preview');
    fromFrame({ op: 'picked', id: 'cup', source: 'src/Table.jsx:3:5-3:23' }, window);
    expect(state().pickedObject).toBe('x');
    fromFrame({ op: 'picked', id: 'cup', source: 'src/Table.jsx:3:5-3:23' });
    expect(state().view).toBe('split');
    expect(await screen.findByTestId('editor-path')).toHaveTextContent('src/Table.jsx');
    expect(sent().filter((message) => message.op === 'select')).toEqual([]);
  });

  it('tells the frame the line of the editor’s cursor in JSX files only', async () => {
    const { sent, state } = renderPreview('split');
    act(() => state().editorCursor.report('src/Table.jsx', 3));
    act(() => state().editorCursor.report('src/Table.jsx', 3));
    act(() => state().editorCursor.report('src/style.css', 4));
    act(() => state().editorCursor.report('src/View.tsx', 9));
    expect(sent()).toEqual([
      { type: 'tessary-xr', op: 'highlight', file: 'src/Table.jsx', line: 3 },
      { type: 'tessary-xr', op: 'highlight', file: 'src/View.tsx', line: 9 },
    ]);
  });
});

describe('recording fixtures', () => {
  const recording = {
    op: 'recording',
    recording: { frames: [[0], [16], [32]] },
    device: 'quest3',
    frames: 3,
    mode: 'immersive-ar',
    room: 'music_room',
    screenshot: null,
    scene: TREE,
  };

  it('records, saves the fixture into the project and lists it, keeping the menus shut meanwhile', async () => {
    const write = vi.spyOn(agentApi.projects, 'writeFile').mockResolvedValue({});
    const { fromFrame, sent, client } = renderPreview();
    const invalidated = vi.spyOn(client, 'invalidateQueries');
    fromFrame({ op: 'ready', device: 'quest3' });
    fromFrame({ op: 'error', message: 'old trouble' });
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    expect(screen.getByRole('status')).toHaveTextContent('');
    expect(sent()).toEqual([{ type: 'tessary-xr', op: 'record' }]);
    expect(screen.getByRole('combobox', { name: 'Headset' })).toBeDisabled();
    expect(screen.getByRole('combobox', { name: 'Fixture' })).toBeDisabled();

    fireEvent.click(screen.getByRole('button', { name: 'Stop & save' }));
    expect(sent()).toContainEqual({ type: 'tessary-xr', op: 'stop' });
    expect(screen.getByRole('button', { name: 'Stop & save' })).toBeDisabled();
    fromFrame(recording);

    await vi.waitFor(() => expect(screen.getByRole('status').textContent).toMatch(/^saved tests\/xr\//));
    const [project, path, content] = write.mock.calls[0] ?? [];
    expect(project).toBe('p1');
    expect(path).toMatch(/^tests\/xr\/\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.xrrec\.json$/);
    expect(JSON.parse(content ?? '')).toMatchObject({ device: 'metaQuest3', frames: 3, room: 'music_room', golden: null });
    expect(screen.getByRole('status')).toHaveTextContent(`saved ${path} (3 frames, 3 scene objects)`);
    expect(invalidated).toHaveBeenCalledWith({ queryKey: agentKeys.files('p1') });
    expect(screen.getByRole('combobox', { name: 'Headset' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Record' })).toBeEnabled();
  });

  it('returns to idle with the error when the fixture cannot be written', async () => {
    vi.spyOn(agentApi.projects, 'writeFile').mockRejectedValue(new Error('The disk is full.'));
    const { fromFrame } = renderPreview();
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    fireEvent.click(screen.getByRole('button', { name: 'Stop & save' }));
    fromFrame(recording);
    await vi.waitFor(() => expect(screen.getByRole('status')).toHaveTextContent('The disk is full.'));
    expect(screen.getByRole('button', { name: 'Record' })).toBeEnabled();
  });

  it('returns to idle when the page loads again in the middle, as it will never answer', async () => {
    const { fromFrame, sent } = renderPreview();
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    fromFrame({ op: 'ready', device: 'quest3' });
    expect(screen.getByRole('status')).toHaveTextContent('The preview reloaded; nothing was recorded.');
    expect(screen.getByRole('button', { name: 'Record' })).toBeEnabled();

    fireEvent.change(screen.getByRole('combobox', { name: 'Fixture' }), { target: { value: 'bare.xrrec.json' } });
    await vi.waitFor(() => expect(sent().map((message) => message.op)).toContain('replay'));
    fromFrame({ op: 'ready', device: 'quest3' });
    expect(screen.getByRole('status')).toHaveTextContent('The preview reloaded; the replay did not finish.');
    expect(screen.getByRole('combobox', { name: 'Fixture' })).toBeEnabled();
  });

  it('returns to idle on an error from the frame, with its message or "error"', () => {
    const { fromFrame } = renderPreview();
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    fromFrame({ op: 'error', message: 'Enter AR or VR in the preview first, then record.' });
    expect(screen.getByRole('status')).toHaveTextContent('Enter AR or VR in the preview first, then record.');
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    fromFrame({ op: 'error' });
    expect(screen.getByRole('status')).toHaveTextContent(/^error$/);
    expect(screen.getByRole('button', { name: 'Record' })).toBeEnabled();
  });
});

describe('replaying fixtures', () => {
  const choose = (name: string) =>
    fireEvent.change(screen.getByRole('combobox', { name: 'Fixture' }), { target: { value: name } });

  it('lists the fixtures, replays one with its options and reports the scene check', async () => {
    const { fromFrame, sent } = renderPreview();
    const menu = screen.getByRole('combobox', { name: 'Fixture' });
    expect(within(menu).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'replay fixture…',
      '2026-01-02T03-04-05-678Z.xrrec.json',
      'bare.xrrec.json',
      'empty.xrrec.json',
    ]);
    choose('2026-01-02T03-04-05-678Z.xrrec.json');
    await vi.waitFor(() => expect(sent().map((message) => message.op)).toContain('replay'));
    expect(sent()).toContainEqual({
      type: 'tessary-xr',
      op: 'replay',
      recording: { frames: [[0]] },
      options: { mode: 'immersive-vr' },
    });
    expect(menu).toHaveValue('');
    expect(menu).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Record' })).toBeDisabled();
    expect(screen.getByRole('status')).toHaveTextContent('replaying 2026-01-02T03-04-05-678Z.xrrec.json');

    fromFrame({ op: 'replayed', scene: [TREE[0], TREE[2]], screenshot: 'data:image/jpeg;base64,AAA' });
    await vi.waitFor(() => expect(screen.getByRole('status')).toHaveTextContent('✗ missing Mesh#cup'));
    expect(menu).toBeEnabled();
  });

  it('reports that a bare recording has nothing to compare', async () => {
    const { fromFrame, sent } = renderPreview();
    choose('bare.xrrec.json');
    await vi.waitFor(() => expect(sent()).toContainEqual({ type: 'tessary-xr', op: 'replay', recording: { frames: [[0], [1]] }, options: {} }));
    fromFrame({ op: 'replayed', scene: TREE, screenshot: 'data:image/jpeg;base64,AAA' });
    await vi.waitFor(() =>
      expect(screen.getByRole('status')).toHaveTextContent('replay finished (fixture has no golden scene/image)'),
    );
  });

  it('refuses an empty recording and sends nothing to the frame', async () => {
    const { sent } = renderPreview();
    choose('empty.xrrec.json');
    await vi.waitFor(() =>
      expect(screen.getByRole('status')).toHaveTextContent(
        'empty.xrrec.json is an empty recording (nothing was captured). Delete the file, or record it again after entering AR/VR.',
      ),
    );
    expect(sent()).toEqual([]);
    expect(screen.getByRole('combobox', { name: 'Fixture' })).toBeEnabled();
  });
});
