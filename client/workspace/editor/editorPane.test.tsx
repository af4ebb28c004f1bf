import { language } from '@codemirror/language';
import { Text } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { agentApi } from '../../core/agent/api/agentApi';
import { deferred } from '../../core/testing/stubFetch';
import { useWorkspaceState, type WorkspaceState } from '../workspaceState';
import { CodeEditor } from './codeEditor';
import { EditorPane } from './editorPane';

const FILES = ['index.html', 'src/App.jsx'];
const APP = 'line one\nline two\nline three\n';

// jsdom lays nothing out; the editor asks text ranges for their boxes.
beforeAll(() => {
  const none = () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] });
  Range.prototype.getClientRects = none as unknown as Range['getClientRects'];
  Range.prototype.getBoundingClientRect = () => new DOMRect();
});

beforeEach(() => {
  vi.spyOn(agentApi.projects, 'readFile').mockImplementation(async (_id, path) => ({
    path,
    content: path === 'src/App.jsx' ? APP : '<html></html>',
  }));
});

/** The editor pane on the page state of project p1; `state()` is that state as last rendered. */
function renderPane(files: readonly string[] = FILES) {
  let current: WorkspaceState | undefined;
  function Harness() {
    current = useWorkspaceState('p1');
    return <EditorPane state={current} files={files} />;
  }
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <Harness />
    </QueryClientProvider>,
  );
  const state = () => current as WorkspaceState;
  const editor = () => EditorView.findFromDOM(screen.getByTestId('code-editor').querySelector('.cm-editor') as HTMLElement);
  const doc = () => editor()?.state.doc.toString();
  const bar = () => screen.getByTestId('editor-path').textContent;
  return { state, editor, doc, bar };
}

async function loaded(doc: () => string | undefined) {
  await vi.waitFor(() => expect(doc()).toBe(APP));
}

describe('the editor pane', () => {
  it('keeps typing as an unsaved edit, and an agent write replaces it', async () => {
    const { state, editor, doc, bar } = renderPane();
    await loaded(doc);
    expect(bar()).toBe('src/App.jsx');
    act(() => editor()?.dispatch({ changes: { from: 0, insert: 'mine ' } }));
    expect(bar()).toBe('src/App.jsx (unsaved)');
    expect(state().edits.get('src/App.jsx')).toBe(`mine ${APP}`);

    act(() => state().fileWritten('src/App.jsx', 'from the agent\n'));
    await vi.waitFor(() => expect(doc()).toBe('from the agent\n'));
    expect(bar()).toBe('src/App.jsx');
    expect(state().edits.has('src/App.jsx')).toBe(false);
  });

  it('makes no string of the whole text when typing makes the file unsaved', async () => {
    const { editor, doc, bar } = renderPane();
    await loaded(doc);
    const joins = vi.spyOn(Text.prototype, 'toString');
    act(() => editor()?.dispatch({ changes: { from: 0, insert: 'a' } }));
    act(() => editor()?.dispatch({ changes: { from: 1, insert: 'b' } }));
    expect(bar()).toBe('src/App.jsx (unsaved)');
    expect(joins).not.toHaveBeenCalled();
  });

  it('stays unsaved when typing goes on during a save', async () => {
    const write = deferred<unknown>();
    const writeFile = vi.spyOn(agentApi.projects, 'writeFile').mockReturnValue(write.promise);
    const { editor, doc, bar } = renderPane();
    await loaded(doc);
    act(() => editor()?.dispatch({ changes: { from: 0, insert: 'a' } }));
    fireEvent.click(screen.getByRole('button', { name: 'Save ⌘S' }));
    await vi.waitFor(() => expect(writeFile).toHaveBeenCalledWith('p1', 'src/App.jsx', `a${APP}`));
    expect(screen.getByRole('button', { name: 'Save ⌘S' })).toBeDisabled();
    act(() => editor()?.dispatch({ changes: { from: 1, insert: 'b' } }));
    await act(async () => write.resolve({}));
    await vi.waitFor(() => expect(screen.getByRole('button', { name: 'Save ⌘S' })).toBeEnabled());
    expect(bar()).toBe('src/App.jsx (unsaved)');
  });

  it('drops the edit after a save of exactly that text, and keeps it when the save fails', async () => {
    const writeFile = vi
      .spyOn(agentApi.projects, 'writeFile')
      .mockRejectedValueOnce(new Error('The disk is full'))
      .mockResolvedValueOnce({});
    const { editor, doc, bar } = renderPane();
    await loaded(doc);
    act(() => editor()?.dispatch({ changes: { from: 0, insert: 'x' } }));
    fireEvent.click(screen.getByRole('button', { name: 'Save ⌘S' }));
    expect(await screen.findByText('The disk is full')).toBeInTheDocument();
    expect(bar()).toBe('src/App.jsx (unsaved)');
    fireEvent.click(screen.getByRole('button', { name: 'Save ⌘S' }));
    await vi.waitFor(() => expect(bar()).toBe('src/App.jsx'));
    expect(writeFile).toHaveBeenCalledTimes(2);
    expect(doc()).toBe(`x${APP}`);
  });

  it('shows a replayed file read-only, without tracking the selection, and the edit again afterwards', async () => {
    const { state, editor, doc, bar } = renderPane();
    await loaded(doc);
    act(() => editor()?.dispatch({ changes: { from: 0, insert: 'kept ' } }));
    act(() => state().setReplaySnapshot(new Map([['src/App.jsx', 'as it was\n']])));
    await vi.waitFor(() => expect(doc()).toBe('as it was\n'));
    expect(bar()).toBe('src/App.jsx · replay');
    expect(editor()?.state.readOnly).toBe(true);
    expect(screen.getByRole('button', { name: 'Save ⌘S' })).toBeDisabled();
    act(() => editor()?.dispatch({ selection: { anchor: 0, head: 5 } }));
    expect(state().codeSelection).toBeNull();

    act(() => state().setReplaySnapshot(null));
    await vi.waitFor(() => expect(doc()).toBe(`kept ${APP}`));
    expect(bar()).toBe('src/App.jsx (unsaved)');
  });

  it('turns a selection into the code selection and clears it when it collapses', async () => {
    const { state, editor, doc } = renderPane();
    await loaded(doc);
    act(() => editor()?.dispatch({ selection: { anchor: 5, head: 13 } }));
    expect(state().codeSelection).toEqual({ path: 'src/App.jsx', fromLine: 1, toLine: 2, text: 'one\nline' });
    act(() => editor()?.dispatch({ selection: { anchor: 2 } }));
    expect(state().codeSelection).toBeNull();
  });

  it('reports the line of the cursor as it moves, once per line', async () => {
    const { state, editor, doc } = renderPane();
    await loaded(doc);
    const lines: [string, number][] = [];
    state().editorCursor.subscribe((path, line) => lines.push([path, line]));
    act(() => editor()?.dispatch({ selection: { anchor: 12 } }));
    act(() => editor()?.dispatch({ selection: { anchor: 13 } }));
    act(() => editor()?.dispatch({ selection: { anchor: 5, head: 20 } }));
    act(() => editor()?.dispatch({ changes: { from: 0, insert: 'new line\n' } }));
    expect(lines).toEqual([
      ['src/App.jsx', 2],
      ['src/App.jsx', 3],
      ['src/App.jsx', 4],
    ]);
  });

  it('tells the page of a selection made and gone, not of every cursor move while typing', () => {
    const onSelection = vi.fn();
    const noop = () => undefined;
    render(
      <CodeEditor
        path="src/App.jsx"
        text={APP}
        syncKey="1"
        readOnly={false}
        loaded
        jump={null}
        onJumped={noop}
        onEdit={noop}
        onSelection={onSelection}
        onSave={noop}
        onLiveWrite={noop}
      />,
    );
    const view = EditorView.findFromDOM(screen.getByTestId('code-editor').querySelector('.cm-editor') as HTMLElement);
    act(() => view?.dispatch({ selection: { anchor: 5, head: 8 } }));
    for (const at of [0, 1, 2]) act(() => view?.dispatch({ changes: { from: at, insert: 'x' }, selection: { anchor: at + 1 } }));
    expect(onSelection.mock.calls).toEqual([[{ path: 'src/App.jsx', fromLine: 1, toLine: 1, text: 'one' }], [null]]);
  });

  it('jumps to a source location once the file is loaded, holding columns to the line', async () => {
    const { state, editor, doc, bar } = renderPane();
    await loaded(doc);
    act(() => state().pickFile('index.html'));
    await vi.waitFor(() => expect(doc()).toBe('<html></html>'));
    act(() => state().openLocation('src/App.jsx:2:6-2:99'));
    await vi.waitFor(() => expect(doc()).toBe(APP));
    await vi.waitFor(() => {
      const main = editor()?.state.selection.main;
      expect(main && APP.slice(main.from, main.to)).toBe('two');
    });
    expect(bar()).toBe('src/App.jsx');
    act(() => state().openLocation('/etc/passwd:1:1-1:2'));
    expect(bar()).toBe('src/App.jsx');
  });

  it('gives a script its language once the parser loaded, and none to a file picked before that', async () => {
    const { state, editor, doc } = renderPane();
    await loaded(doc);
    act(() => state().pickFile('index.html'));
    await vi.waitFor(() => expect(doc()).toBe('<html></html>'));
    // Let a load started for App.jsx finish: it must not land on index.html.
    await act(async () => {
      await import('@codemirror/lang-javascript');
      await new Promise((settle) => setTimeout(settle, 0));
    });
    expect(editor()?.state.facet(language)).toBeNull();
    act(() => state().pickFile('src/App.jsx'));
    await vi.waitFor(() => expect(editor()?.state.facet(language)?.name).toBe('javascript'));
  });

  it('shows "—" and cannot save when the project has no files', () => {
    const { bar } = renderPane([]);
    expect(bar()).toBe('—');
    expect(screen.getByRole('button', { name: 'Save ⌘S' })).toBeDisabled();
  });
});
