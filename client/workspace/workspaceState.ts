import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useMemo, useRef, useState } from 'react';
import { agentKeys } from '../core/agent/api/keys';
import type { ProjectFile } from '../core/agent/api/projectTypes';
import { CursorFeed } from './editor/cursorFeed';
import { parseSourceLocation, type SourceLocation } from './editor/sourceLocation';
import { UnsavedEdits } from './files/unsavedEdits';
import type { CodeSelection, ReplaySnapshot, WorkspaceWiring } from './workspaceWiring';

/** Where a project's worlds live, each in a folder of its own. */
const WORLDS_FOLDER = 'public/worlds';

export type WorkspaceView = 'code' | 'split' | 'compare' | 'preview';
export type AgentTabName = 'agent' | 'skills';
export type SideTab = 'files' | 'assets' | 'captures';

export interface CompareRequest {
  readonly prompt: string;
  readonly selection: CodeSelection | null;
}

/** A location to select once its file is in the editor; `id` tells two jumps to one place apart. */
export interface PendingJump {
  readonly id: number;
  readonly location: SourceLocation;
}

/**
 * The state one project's workspace keeps while it is open, and the page's answers to the events of its
 * panels. Nothing of it outlives the page.
 */
export function useWorkspaceState(projectId: string) {
  const queryClient = useQueryClient();
  const [edits] = useState(() => new UnsavedEdits());
  const [pickedPath, setPickedPath] = useState<string | null>(null);
  const [view, setView] = useState<WorkspaceView>('code');
  const [agentTab, setAgentTab] = useState<AgentTabName>('agent');
  const [sideTab, setSideTab] = useState<SideTab>('files');
  const [compareRequest, setCompareRequest] = useState<CompareRequest | null>(null);
  const [codeSelection, setCodeSelection] = useState<CodeSelection | null>(null);
  const [previewAddress, setPreviewAddress] = useState<string | null>(null);
  const [previewGeneration, setPreviewGeneration] = useState(0);
  const [replaySnapshot, setReplaySnapshot] = useState<ReplaySnapshot | null>(null);
  const [pendingJump, setPendingJump] = useState<PendingJump | null>(null);
  const [sceneOpen, setSceneOpen] = useState(false);
  const [pickedObject, setPickedObject] = useState<string | null>(null);
  const [editorCursor] = useState(() => new CursorFeed());
  const jumps = useRef(0);

  const bumpPreview = useCallback(() => setPreviewGeneration((generation) => generation + 1), []);

  const refreshFiles = useCallback(() => {
    void queryClient.invalidateQueries({ queryKey: agentKeys.files(projectId) });
  }, [queryClient, projectId]);

  const refreshContents = useCallback(() => {
    void queryClient.invalidateQueries({ queryKey: agentKeys.file(projectId) });
  }, [queryClient, projectId]);

  /** The user picked a file in the list. */
  const pickFile = useCallback((path: string) => {
    setPickedPath(path);
    setCodeSelection(null);
  }, []);

  /** A save of the editor finished with this text. */
  const fileSaved = useCallback(
    (path: string, content: string) => {
      queryClient.setQueryData<ProjectFile>(agentKeys.file(projectId, path), { path, content });
      edits.dropIfSaved(path, content);
    },
    [queryClient, projectId, edits],
  );

  /** A restore or revert changed files: every edit goes, the list and every content are read again. */
  const filesReplaced = useCallback(() => {
    edits.dropAll();
    refreshFiles();
    refreshContents();
    bumpPreview();
  }, [edits, refreshFiles, refreshContents, bumpPreview]);

  /** An arm was adopted: the list and the contents are read again, unsaved edits stay. */
  const armAdopted = useCallback(() => {
    refreshFiles();
    refreshContents();
  }, [refreshFiles, refreshContents]);

  /** Opens a source location (a pick in the preview or the scene tree); a text of another form does nothing. */
  const openLocation = useCallback((text: string) => {
    const location = parseSourceLocation(text);
    if (location === null) return;
    setPickedPath(location.file);
    setView((current) => (current === 'preview' ? 'split' : current));
    jumps.current += 1;
    setPendingJump({ id: jumps.current, location });
  }, []);

  /** An object picked in the preview or chosen in the scene tree: it is the picked one, and its code opens. */
  const pickObject = useCallback(
    (id: string, source: string | undefined) => {
      setPickedObject(id);
      if (source !== undefined) openLocation(source);
    },
    [openLocation],
  );

  /** A successful preview start: its address, a rebuilt frame and the preview view. */
  const previewStarted = useCallback((url: string) => {
    setPreviewAddress(url);
    setPreviewGeneration((generation) => generation + 1);
    setView('preview');
  }, []);

  /** A cloud move or return completed. */
  const movedCloud = useCallback(() => {
    setPreviewAddress(null);
    setView('code');
    void queryClient.invalidateQueries();
  }, [queryClient]);

  const fileWritten = useCallback(
    (path: string, content: string) => {
      queryClient.setQueryData<ProjectFile>(agentKeys.file(projectId, path), { path, content });
      edits.drop(path);
      refreshFiles();
      // A world the agent made arrives whole, named by its description: the worlds list is read again.
      if (path.startsWith(`${WORLDS_FOLDER}/`)) void queryClient.invalidateQueries({ queryKey: agentKeys.worlds(projectId) });
      bumpPreview();
    },
    [queryClient, projectId, edits, refreshFiles, bumpPreview],
  );

  const openCompare = useCallback((prompt: string, selection: CodeSelection | null) => {
    setCompareRequest({ prompt, selection });
    setCodeSelection(null);
    setView('compare');
  }, []);

  const clearCodeSelection = useCallback(() => setCodeSelection(null), []);

  return {
    projectId,
    edits,
    pickedPath,
    pickFile,
    view,
    setView,
    agentTab,
    setAgentTab,
    sideTab,
    setSideTab,
    compareRequest,
    codeSelection,
    setCodeSelection,
    clearCodeSelection,
    previewAddress,
    previewGeneration,
    previewStarted,
    replaySnapshot,
    setReplaySnapshot,
    pendingJump,
    openLocation,
    sceneOpen,
    setSceneOpen,
    pickedObject,
    pickObject,
    editorCursor,
    fileSaved,
    fileWritten,
    filesReplaced,
    armAdopted,
    movedCloud,
    openCompare,
  };
}

export type WorkspaceState = ReturnType<typeof useWorkspaceState>;

/** What the page hands to the run panel. */
export function useWorkspaceWiring(
  state: WorkspaceState,
  installing: boolean,
  inCloud: boolean,
): WorkspaceWiring {
  const { projectId, codeSelection, clearCodeSelection, fileWritten, filesReplaced, setReplaySnapshot } = state;
  const { openCompare, pickFile } = state;
  return useMemo(
    () => ({
      projectId,
      installing,
      inCloud,
      codeSelection,
      clearCodeSelection,
      fileWritten,
      filesReverted: filesReplaced,
      setReplaySnapshot,
      openCompare,
      openFile: pickFile,
    }),
    [
      projectId,
      installing,
      inCloud,
      codeSelection,
      clearCodeSelection,
      fileWritten,
      filesReplaced,
      setReplaySnapshot,
      openCompare,
      pickFile,
    ],
  );
}
