import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { createRunController, type RunController } from './runController';
import { prepareRun, runRequestSources } from './runRequest';
import { WriteCoalescer } from './writeCoalescer';

/** How often at most the page hears of files a run wrote; each write refreshes the file list and the preview. */
const WRITES_EVERY_MS = 250;

/**
 * The run controller of the workspace's project: made when the page is entered (or the project changes),
 * ended when it is left. `fileWritten` is read at the time of each write, so it may change freely. A run
 * writing files many times a second reaches the page a few times a second, each file with its newest
 * content; whatever waits is handed on when the page is left.
 */
export function useRunController(projectId: string, fileWritten: (path: string, content: string) => void): RunController {
  const latest = useLatest(fileWritten);
  const queries = useQueryClient();
  const [controller, setController] = useState(() => make(projectId, latest, queries));
  useEffect(() => {
    const current = controller.projectId === projectId && !controller.disposed ? controller : make(projectId, latest, queries);
    if (current !== controller) setController(current);
    void current.enter();
    return () => {
      current.dispose();
      writesOf.get(current)?.flush();
    };
    // the controller is made again only for another project
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [projectId]);
  return controller;
}

const writesOf = new WeakMap<RunController, WriteCoalescer>();

function make(projectId: string, write: { current: (path: string, content: string) => void }, queries: QueryClient): RunController {
  const writes = new WriteCoalescer((path, content) => write.current(path, content), WRITES_EVERY_MS);
  const controller = createRunController(
    projectId,
    (path, content) => writes.write(path, content),
    (prompt, selection) => prepareRun(runRequestSources, projectId, prompt, selection),
    queries,
  );
  writesOf.set(controller, writes);
  return controller;
}

function useLatest<T>(value: T): { current: T } {
  const [box] = useState(() => ({ current: value }));
  box.current = value;
  return box;
}

/** Whether the controller's run is running; re-renders only when that changes. */
export function useRunRunning(controller: RunController): boolean {
  return useSyncExternalStore(controller.subscribe, () => controller.running);
}
