import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Globe, Trash2, X } from 'lucide-react';
import { useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import type { World } from '../../core/agent/api/projectTypes';
import { invoke, isInsideHost } from '../../core/host/hostBridge';
import { Presence } from '../../core/motion/presence';
import { worldSizeText } from '../assets/sizeText';
import headerStyles from '../header/header.module.css';
import styles from '../history/history.module.css';

const WORLDS_FRESH_MS = 30_000;

export interface WorldsControlProps {
  projectId: string;
  runRunning: boolean;
  /** Starts a run with this prompt. */
  onUse(prompt: string): void;
}

/** The prompt that asks the agent to switch the app to a world. */
export function worldPrompt(world: Pick<World, 'name' | 'own'>): string {
  const prompt = `Use the world "${world.name}" (public/worlds/${world.name}) as this app's world.`;
  return world.own
    ? `${prompt} It is my own splat: check its size and where its floor is, and correct them in its world.json if they are off.`
    : prompt;
}

/** The " Worlds" button, shown once the project has a world, and its popover. */
export function WorldsControl({ projectId, runRunning, onUse }: WorldsControlProps) {
  const [open, setOpen] = useState(false);
  const worlds = useQuery({
    queryKey: agentKeys.worlds(projectId),
    queryFn: () => agentApi.worlds.list(projectId),
    staleTime: WORLDS_FRESH_MS,
  });
  if (worlds.data === undefined || worlds.data.worlds.length === 0) return null;
  return (
    <div className={styles.anchor}>
      <button
        type="button"
        className={headerStyles.iconButton}
        title="The worlds in this project, and adding a splat of your own"
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
      >
        <Globe size={14} /> Worlds
      </button>
      <Presence enter="pop">
        {open && (
          <WorldsPopover
            projectId={projectId}
            list={worlds.data}
            runRunning={runRunning}
            onUse={(prompt) => {
              setOpen(false);
              onUse(prompt);
            }}
            onClose={() => setOpen(false)}
          />
        )}
      </Presence>
    </div>
  );
}

interface WorldsPopoverProps {
  projectId: string;
  list: { worlds: readonly World[]; maxBytes: number; types: readonly string[] };
  runRunning: boolean;
  onUse(prompt: string): void;
  onClose(): void;
}

function WorldsPopover({ projectId, list, runRunning, onUse, onClose }: WorldsPopoverProps) {
  const queryClient = useQueryClient();
  const [typed, setTyped] = useState('');
  const [yUp, setYUp] = useState(false);
  const [dialogError, setDialogError] = useState<string | null>(null);
  const refresh = () =>
    Promise.all([
      queryClient.invalidateQueries({ queryKey: agentKeys.worlds(projectId) }),
      queryClient.invalidateQueries({ queryKey: agentKeys.files(projectId) }),
    ]);
  const add = useMutation({
    mutationFn: (file: string) => agentApi.worlds.add(projectId, { file, yUp }),
    onSuccess: () => setTyped(''),
    onSettled: refresh,
  });
  const remove = useMutation({
    mutationFn: (name: string) => agentApi.worlds.remove(projectId, name),
    onSettled: refresh,
  });
  const choose = async () => {
    setDialogError(null);
    try {
      const chosen = await invoke('dialog_open', {
        title: 'Choose a splat file',
        filters: [{ name: 'Gaussian splat', extensions: [...list.types] }],
      });
      const file = Array.isArray(chosen) ? chosen[0] : chosen;
      if (typeof file === 'string') add.mutate(file);
    } catch (failure) {
      setDialogError(failure instanceof Error ? failure.message : String(failure));
    }
  };
  const error = add.error?.message ?? remove.error?.message ?? dialogError;
  const extensions = list.types.map((type) => `.${type}`).join(', ');
  return (
    <div className={styles.popover} role="dialog" aria-label="Worlds">
      <div className={styles.heading}>
        <span>Worlds · {list.worlds.length}</span>
        <button type="button" className={styles.close} title="Close" aria-label="Close" onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <ul className={styles.versions}>
        {list.worlds.map((world) => (
          <li key={world.name} className={styles.entry}>
            <div className={styles.summary}>
              <span className={styles.message}>{world.name}</span>
              <button
                type="button"
                className={styles.action}
                disabled={runRunning}
                title="Ask the agent to switch the app to this world"
                onClick={() => onUse(worldPrompt(world))}
              >
                Use it
              </button>
              {world.own && (
                <button
                  type="button"
                  className={styles.close}
                  title="Remove this splat from the project"
                  aria-label="Remove this splat from the project"
                  onClick={() => remove.mutate(world.name)}
                >
                  <Trash2 size={14} />
                </button>
              )}
            </div>
            <p className={styles.meta} title={world.prompt}>
              {world.own ? 'Your splat' : 'Generated'} · {worldSizeText(world.bytes)}
              {!world.collider && ' · flat floor, nothing solid'}
            </p>
          </li>
        ))}
      </ul>
      <p className={styles.dim}>
        Add a splat of your own: a capture of a real place, or one made elsewhere ({extensions}; up to{' '}
        {Math.round(list.maxBytes / 1_048_576)} MB).
      </p>
      {isInsideHost() ? (
        <button type="button" className={styles.action} disabled={add.isPending} onClick={() => void choose()}>
          {add.isPending ? 'Copying…' : 'Choose a file…'}
        </button>
      ) : (
        <span>
          <input
            placeholder="/full/path/to/scan.spz"
            value={typed}
            onChange={(event) => setTyped(event.target.value)}
          />{' '}
          <button
            type="button"
            className={styles.action}
            disabled={add.isPending || typed.trim() === ''}
            onClick={() => add.mutate(typed.trim())}
          >
            Add
          </button>
        </span>
      )}
      <label title="Most splat files have y pointing down. Tick this when yours comes in upside down.">
        <input type="checkbox" checked={yUp} onChange={(event) => setYUp(event.target.checked)} /> its y axis points up
      </label>
      <p className={styles.dim}>The file is copied into the project and stays on this computer until you publish the app.</p>
      {error !== null && <p className={styles.error}>{error}</p>}
    </div>
  );
}
