import { useUnsavedPaths } from './unsavedEdits';
import { FileList } from './fileList';
import { MemoryBox } from './memoryBox';
import { openFilePath } from './openFile';
import type { WorkspaceState } from '../workspaceState';
import styles from './files.module.css';

/** The Files tab: the project's files and, below them, what the agent remembers about the project. */
export function FilesTab({ state, files }: { state: WorkspaceState; files: readonly string[] | undefined }) {
  const unsaved = useUnsavedPaths(state.edits);
  return (
    <div className={styles.tab}>
      <FileList
        files={files ?? []}
        openPath={openFilePath(state.pickedPath, files)}
        unsaved={unsaved}
        replay={state.replaySnapshot}
        onPick={state.pickFile}
      />
      <MemoryBox projectId={state.projectId} />
    </div>
  );
}
