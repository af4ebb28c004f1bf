import { useEffect, useState, useSyncExternalStore } from 'react';
import { createRunController, type RunController } from './runController';
import { prepareRun, runRequestSources } from './runRequest';

/**
 * The run controller of the workspace's project: made when the page is entered (or the project changes),
 * ended when it is left. `fileWritten` is read at the time of each write, so it may change freely.
 */
export function useRunController(projectId: string, fileWritten: (path: string, content: string) => void): RunController {
  const latest = useLatest(fileWritten);
  const [controller, setController] = useState(() => make(projectId, latest));
  useEffect(() => {
    const current = controller.projectId === projectId && !controller.disposed ? controller : make(projectId, latest);
    if (current !== controller) setController(current);
    void current.enter();
    return () => current.dispose();
    // the controller is made again only for another project
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [projectId]);
  return controller;
}

function make(projectId: string, write: { current: (path: string, content: string) => void }): RunController {
  return createRunController(projectId, (path, content) => write.current(path, content), (prompt, selection) =>
    prepareRun(runRequestSources, projectId, prompt, selection),
  );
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
