import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import { invoke, isInsideHost } from '../../core/host/hostBridge';
import { revealPath } from '../../core/host/openExternal';
import { SectionBox, SectionError } from './sectionBox';
import styles from './sections.module.css';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** The folder that holds every project, and a move to another one (which needs a restart). */
export function ProjectsFolderSection() {
  const queryClient = useQueryClient();
  const inside = isInsideHost();
  const places = useQuery({ queryKey: agentKeys.places(), queryFn: () => agentApi.places.get() });
  const [typed, setTyped] = useState('');
  const [chosen, setChosen] = useState<string | null>(null);
  const [move, setMove] = useState(true);
  const [actionError, setActionError] = useState<string | null>(null);
  const save = useMutation({
    mutationFn: async ({ folder, defaultFolder }: { folder: string; defaultFolder: string }) => {
      await agentApi.places.set(folder === defaultFolder ? null : folder, move);
    },
    onSuccess: async () => {
      setChosen(null);
      setTyped('');
      // The agent and every open view hold the old folder; inside the host a restart starts them afresh.
      if (inside) await invoke('process_restart');
      else await queryClient.invalidateQueries({ queryKey: agentKeys.places() });
    },
  });
  const current = places.data;
  const pick = async (from: string) => {
    setActionError(null);
    try {
      const picked = await invoke('dialog_open', {
        directory: true,
        multiple: false,
        title: 'Choose the projects folder',
        defaultPath: from,
      });
      if (typeof picked === 'string') setChosen(picked);
    } catch (error) {
      setActionError(errorText(error));
    }
  };
  const newFolder = chosen ?? (inside ? null : typed.trim() === '' ? null : typed.trim());
  return (
    <SectionBox
      heading="Projects folder"
      explanation={
        <>
          Every project is a normal folder here, so you can open it in Finder, an editor or with git. The run history
          and the backups of projects moved to the cloud are in it too. The <code>tess</code> command uses the same
          folder.
        </>
      }
    >
      <div className={styles.row}>
        <span className={`${styles.mono} ${styles.grow}`}>{current?.projectsRoot ?? '…'}</span>
        {inside && current !== undefined && (
          <button
            type="button"
            className={styles.button}
            onClick={() => {
              setActionError(null);
              revealPath(current.projectsRoot).catch((error: unknown) => setActionError(errorText(error)));
            }}
          >
            Show in Finder
          </button>
        )}
      </div>
      {current?.fromEnv === true && <p className={styles.dim}>set by TESSARY_PROJECTS_ROOT for this session</p>}
      {current !== undefined && !current.fromEnv && (
        <>
          {chosen === null && (
            <div className={styles.row}>
              {inside ? (
                <button type="button" className={styles.button} onClick={() => void pick(current.projectsRoot)}>
                  Choose another folder…
                </button>
              ) : (
                <input
                  className={`${styles.input} ${styles.grow}`}
                  aria-label="New projects folder"
                  placeholder="/full/path/to/a/folder"
                  value={typed}
                  onChange={(event) => setTyped(event.target.value)}
                />
              )}
              {current.projectsRoot !== current.default && (
                <button type="button" className={styles.button} onClick={() => setChosen(current.default)}>
                  Use the default folder ({current.default})
                </button>
              )}
            </div>
          )}
          {newFolder !== null && (
            <div className={styles.column}>
              <p className={styles.text}>New folder: {newFolder}</p>
              <label className={styles.choice}>
                <input type="checkbox" checked={move} onChange={(event) => setMove(event.target.checked)} />
                <span>Move my projects, run history and backups there (the folder must be new or empty)</span>
              </label>
              {!move && (
                <p className={styles.dim}>
                  Without moving, the projects in the current folder stay where they are and the app lists only what is
                  in the new one.
                </p>
              )}
              <p className={styles.dim}>Tessary restarts to use the new folder.</p>
              <div className={styles.row}>
                <button
                  type="button"
                  className={styles.primary}
                  disabled={save.isPending}
                  onClick={() => save.mutate({ folder: newFolder, defaultFolder: current.default })}
                >
                  {save.isPending ? 'Saving…' : inside ? 'Save and restart' : 'Save'}
                </button>
                <button
                  type="button"
                  className={styles.button}
                  disabled={save.isPending}
                  onClick={() => {
                    setChosen(null);
                    setTyped('');
                    save.reset();
                  }}
                >
                  Cancel
                </button>
              </div>
            </div>
          )}
        </>
      )}
      <SectionError>{places.isError ? places.error.message : null}</SectionError>
      <SectionError>{save.isError ? save.error.message : actionError}</SectionError>
    </SectionBox>
  );
}
