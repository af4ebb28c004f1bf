import { useMutation, useQueryClient } from '@tanstack/react-query';
import { Pencil, Pin, PinOff, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { agentApi } from '../core/agent/api/agentApi';
import { agentKeys } from '../core/agent/api/keys';
import type { MemoryItem } from '../core/agent/api/settingsTypes';
import { MotionList, MotionListItem } from '../core/motion/motionListItem';
import { Presence } from '../core/motion/presence';
import styles from './sections/sections.module.css';

/** The kinds of memory item, in the order the add form offers them. */
export const MEMORY_KINDS = [
  'preference',
  'convention',
  'fact',
  'decision',
  'failure',
  'lesson',
  'procedure',
  'reference',
] as const;

const localDate = (value: string | number | null | undefined) => {
  if (value === null || value === undefined || value === '') return '';
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleDateString();
};

/** The line under an open item: who said it, when, how often it was used, and on what grounds. */
export function memoryProvenance(item: MemoryItem): string {
  const who = item.provenance === 'user_explicit' ? 'You said this' : 'Learned by the agent';
  const uses = item.uses ?? 0;
  const used = uses > 0 ? ` · used ${uses}× (last ${localDate(item.lastUsed)})` : ' · not used yet';
  const evidence =
    item.evidence === undefined || item.evidence === null || item.evidence === ''
      ? ''
      : ` · from: ${typeof item.evidence === 'string' ? item.evidence : JSON.stringify(item.evidence)}`;
  const stale = item.stale === true ? ' · learned with an older Tessary — check it still holds' : '';
  return `${who} · ${localDate(item.createdAt)}${used}${evidence}${stale}`;
}

/**
 * Memory items to open, correct, pin or forget. Every change reads all memory again, since an item can
 * show in the user's list and in a project's.
 */
export function MemoryList({
  items,
  projectId,
  emptyText,
}: {
  items: readonly MemoryItem[];
  projectId?: string;
  emptyText?: string;
}) {
  if (items.length === 0) return emptyText === undefined ? null : <p className={styles.dim}>{emptyText}</p>;
  return (
    <MotionList className={styles.list} aria-label="Memory items">
      {items.map((item) => (
        <MotionListItem key={`${item.scope}:${item.id}`} className={styles.item}>
          <MemoryRow item={item} projectId={projectId} />
        </MotionListItem>
      ))}
    </MotionList>
  );
}

function MemoryRow({ item, projectId }: { item: MemoryItem; projectId?: string }) {
  const queryClient = useQueryClient();
  const [open, setOpen] = useState(false);
  const [editing, setEditing] = useState(false);
  const [hovered, setHovered] = useState(false);
  const [title, setTitle] = useState(item.title);
  const [body, setBody] = useState(item.body);
  const refresh = () => queryClient.invalidateQueries({ queryKey: agentKeys.memory() });
  const update = useMutation({
    mutationFn: (patch: Record<string, unknown>) => agentApi.memory.update(item.scope, item.id, patch, projectId),
    onSuccess: () => setEditing(false),
    onSettled: refresh,
  });
  const forget = useMutation({
    mutationFn: () => agentApi.memory.forget(item.scope, item.id, projectId),
    onSettled: refresh,
  });
  const pinned = item.pinned === true;
  const stale = item.stale === true;
  return (
    <div
      className={styles.column}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      // Keyboard users reach the pin button too: it shows while focus is inside the row.
      onFocus={() => setHovered(true)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget)) setHovered(false);
      }}
    >
      <div className={styles.row}>
        <span className={styles.tag}>{item.kind}</span>
        <button
          type="button"
          className={`${styles.icon} ${styles.grow}`}
          style={{ width: 'auto', justifyContent: 'flex-start', opacity: stale ? 0.6 : 1 }}
          aria-expanded={open}
          title={open ? undefined : item.body}
          onClick={() => setOpen((was) => !was)}
        >
          {stale ? `⚠ ${item.title}` : item.title}
        </button>
        {(hovered || pinned) && (
          <button
            type="button"
            className={styles.icon}
            aria-label={pinned ? 'Unpin' : 'Pin'}
            title={pinned ? 'Pinned: the agent always gets this. Click to unpin.' : 'Pin: always give this to the agent'}
            onClick={() => update.mutate({ pinned: !pinned })}
          >
            {pinned ? <PinOff size={14} aria-hidden /> : <Pin size={14} aria-hidden />}
          </button>
        )}
        <button
          type="button"
          className={styles.icon}
          aria-label="Edit"
          title="Edit"
          onClick={() => {
            setTitle(item.title);
            setBody(item.body);
            setEditing(true);
            setOpen(true);
          }}
        >
          <Pencil size={14} aria-hidden />
        </button>
        <button
          type="button"
          className={styles.icon}
          aria-label="Forget"
          title="Forget (the file stays in the memory folder, marked archived)"
          disabled={forget.isPending}
          onClick={() => forget.mutate()}
        >
          <Trash2 size={14} aria-hidden />
        </button>
      </div>
      <Presence enter="expand">
        {open && (
          <div className={styles.column}>
            {editing ? (
              <form
                className={styles.column}
                onSubmit={(event) => {
                  event.preventDefault();
                  if (title.trim() !== '' && body.trim() !== '') update.mutate({ title, body });
                }}
              >
                <input className={styles.input} aria-label="Title" value={title} onChange={(event) => setTitle(event.target.value)} />
                <textarea
                  className={styles.textarea}
                  aria-label="What to remember"
                  rows={3}
                  value={body}
                  onChange={(event) => setBody(event.target.value)}
                />
                <div className={styles.row}>
                  <button type="submit" className={styles.primary} disabled={update.isPending}>
                    Save
                  </button>
                  <button type="button" className={styles.button} onClick={() => setEditing(false)}>
                    Cancel
                  </button>
                </div>
                {update.isError && <p className={styles.error}>{update.error.message}</p>}
              </form>
            ) : (
              <p className={styles.text}>{item.body}</p>
            )}
            <p className={styles.dim}>{memoryProvenance(item)}</p>
          </div>
        )}
      </Presence>
      {!editing && update.isError && <p className={styles.error}>{update.error.message}</p>}
      {forget.isError && <p className={styles.error}>{forget.error.message}</p>}
    </div>
  );
}
