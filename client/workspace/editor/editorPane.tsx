import { useMutation, useQuery } from '@tanstack/react-query';
import { useCallback, useRef, useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { openFilePath } from '../files/openFile';
import { useDropCount, useUnsavedPaths } from '../files/unsavedEdits';
import { fileQuery } from '../workspaceQueries';
import type { WorkspaceState } from '../workspaceState';
import { CodeEditor } from './codeEditor';
import styles from './editor.module.css';

/** The editor with its bar: the open file, its state, and "Save ⌘S". */
export function EditorPane({ state, files }: { state: WorkspaceState; files: readonly string[] | undefined }) {
  const { projectId, edits, fileSaved, setCodeSelection, replaySnapshot, pendingJump, editorCursor } = state;
  const path = openFilePath(state.pickedPath, files);
  const file = useQuery({ ...fileQuery(projectId, path ?? ''), enabled: path !== null });
  const unsaved = useUnsavedPaths(edits);
  const drops = useDropCount(edits);
  const [doneJump, setDoneJump] = useState(0);

  const replayText = path === null ? undefined : replaySnapshot?.get(path);
  const inReplay = replayText !== undefined;
  const hasEdit = path !== null && unsaved.has(path);
  const content = file.isSuccess && file.data.path === path ? file.data.content : undefined;
  // The unsaved edit is the editor's own document: passing it back costs nothing, joining it would (per key
  // in a long file, whenever the page re-renders).
  const text = replayText ?? (path === null ? undefined : edits.peek(path)) ?? content ?? '';
  const syncKey = `${path ?? ''}\n${drops}\n${inReplay ? 'replay' : ''}\n${file.dataUpdatedAt}`;

  const save = useMutation({
    mutationFn: (saving: { path: string; text: string }) =>
      agentApi.projects.writeFile(projectId, saving.path, saving.text),
    onSuccess: (_reply, saved) => fileSaved(saved.path, saved.text),
  });
  const saveRef = useRef(save);
  saveRef.current = save;

  const saveNow = useCallback(() => {
    if (path === null || inReplay) return;
    const current = edits.get(path);
    if (current === undefined || saveRef.current.isPending) return;
    saveRef.current.mutate({ path, text: current });
  }, [path, inReplay, edits]);

  const liveWrite = useCallback(
    (written: string, current: string) => {
      agentApi.projects.writeFile(projectId, written, current).catch(() => undefined);
    },
    [projectId],
  );

  return (
    <div className={styles.pane}>
      <div className={styles.bar}>
        <span className={styles.path} data-testid="editor-path">
          {path ?? '—'}
          {inReplay ? <span className={styles.replay}> · replay</span> : hasEdit && ' (unsaved)'}
        </span>
        {save.isError && <span className={styles.error}>{save.error.message}</span>}
        <button
          type="button"
          className={styles.save}
          disabled={!hasEdit || inReplay || save.isPending}
          onClick={saveNow}
        >
          Save ⌘S
        </button>
      </div>
      <CodeEditor
        path={path}
        text={text}
        syncKey={syncKey}
        readOnly={inReplay}
        loaded={content !== undefined || hasEdit}
        jump={pendingJump !== null && pendingJump.id > doneJump ? pendingJump : null}
        onJumped={setDoneJump}
        onEdit={(edited, current) => edits.set(edited, current)}
        onSelection={setCodeSelection}
        onCursor={editorCursor.report}
        onSave={saveNow}
        onLiveWrite={liveWrite}
      />
    </div>
  );
}
