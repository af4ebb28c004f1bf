import { useVirtualizer } from '@tanstack/react-virtual';
import { ChevronDown, ChevronRight, EyeOff } from 'lucide-react';
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { FrameChannel, SceneNode } from './frameMessages';
import { buildSceneRows, hasRigNodes, rowIndent, rowTitle, sourceLabel, type SceneRow } from './sceneRows';
import styles from './preview.module.css';

/** How often the open tree asks the frame for the scene. */
export const TREE_POLL_MS = 1000;
const ROW_PX = 22;

export interface SceneTreeProps {
  readonly channel: FrameChannel;
  readonly selected: string | null;
  /** A row was clicked. */
  onChoose(node: SceneNode): void;
}

/**
 * The live scene hierarchy beside the frame. It asks the frame for the scene while it is shown and keeps
 * the last answer; an answer that reads the same as the held one is dropped, so a still scene draws nothing.
 */
export function SceneTree({ channel, selected, onChoose }: SceneTreeProps) {
  const [nodes, setNodes] = useState<readonly SceneNode[] | null>(null);
  const heldText = useRef<string | null>(null);
  const [filter, setFilter] = useState('');
  const [showRig, setShowRig] = useState(false);
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());

  useEffect(() => {
    const stop = channel.subscribe((message) => {
      if (message.op !== 'tree') return;
      const text = JSON.stringify(message.nodes);
      if (text === heldText.current) return;
      heldText.current = text;
      setNodes(message.nodes);
    });
    channel.post({ op: 'tree' });
    const timer = window.setInterval(() => channel.post({ op: 'tree' }), TREE_POLL_MS);
    return () => {
      window.clearInterval(timer);
      stop();
    };
  }, [channel]);

  const rigShown = useMemo(() => nodes !== null && hasRigNodes(nodes), [nodes]);
  const rows = useMemo(
    () => (nodes === null ? [] : buildSceneRows(nodes, { showRig: showRig && rigShown, filter, collapsed })),
    [nodes, showRig, rigShown, filter, collapsed],
  );

  const toggle = useCallback((id: string) => {
    setCollapsed((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  }, []);

  const filtering = filter.trim() !== '';
  let empty: string | null = null;
  if (nodes === null) empty = 'Waiting for the preview…';
  else if (rows.length === 0) empty = filtering ? 'No match.' : 'The scene is empty.';

  return (
    <div className={styles.tree} data-testid="scene-tree">
      <div className={styles.treeBar}>
        <input
          className={styles.filter}
          type="search"
          placeholder="filter objects…"
          aria-label="Filter objects"
          value={filter}
          onChange={(event) => setFilter(event.target.value)}
        />
        {rigShown && (
          <label className={styles.rig} title="Show the XR input rig (controllers, hands, pointers)">
            <input type="checkbox" checked={showRig} onChange={(event) => setShowRig(event.target.checked)} /> rig
          </label>
        )}
      </div>
      {empty !== null ? (
        <p className={styles.treeNote}>{empty}</p>
      ) : (
        <SceneRows rows={rows} selected={selected} filtering={filtering} onToggle={toggle} onChoose={onChoose} />
      )}
    </div>
  );
}

interface SceneRowsProps {
  readonly rows: readonly SceneRow[];
  readonly selected: string | null;
  readonly filtering: boolean;
  onToggle(id: string): void;
  onChoose(node: SceneNode): void;
}

/** The rows that fit the panel, out of however many the scene has. */
function SceneRows({ rows, selected, filtering, onToggle, onChoose }: SceneRowsProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PX,
    overscan: 12,
    initialRect: { width: 0, height: 600 },
  });
  return (
    <div className={styles.treeRows} ref={scroller} role="tree" aria-label="Scene">
      <div style={{ height: virtual.getTotalSize(), position: 'relative' }}>
        {virtual.getVirtualItems().map((item) => {
          const row = rows[item.index];
          if (row === undefined) return null;
          return (
            <SceneRowView
              key={row.node.id}
              row={row}
              top={item.start}
              selected={row.node.id === selected}
              filtering={filtering}
              onToggle={onToggle}
              onChoose={onChoose}
            />
          );
        })}
      </div>
    </div>
  );
}

interface SceneRowViewProps {
  readonly row: SceneRow;
  readonly top: number;
  readonly selected: boolean;
  readonly filtering: boolean;
  onToggle(id: string): void;
  onChoose(node: SceneNode): void;
}

const SceneRowView = memo(function SceneRowView({ row, top, selected, filtering, onToggle, onChoose }: SceneRowViewProps) {
  const { node, depth, hasChildren, expanded } = row;
  const label = sourceLabel(node);
  return (
    <div
      role="treeitem"
      aria-level={depth + 1}
      aria-selected={selected}
      aria-expanded={hasChildren ? expanded : undefined}
      className={styles.row}
      data-hidden={node.visible ? undefined : ''}
      title={rowTitle(node)}
      style={{ top, height: ROW_PX, paddingLeft: rowIndent(depth) }}
      onClick={() => onChoose(node)}
    >
      <span className={styles.arrow}>
        {hasChildren && (
          <button
            type="button"
            className={styles.arrowButton}
            aria-label={expanded ? 'Collapse' : 'Expand'}
            disabled={filtering}
            onClick={(event) => {
              event.stopPropagation();
              onToggle(node.id);
            }}
          >
            {expanded ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
          </button>
        )}
      </span>
      <span className={styles.rowName}>{node.name || node.type}</span>
      {node.name !== '' && <span className={styles.rowType}>{node.type}</span>}
      {!node.visible && <EyeOff size={12} className={styles.hiddenEye} aria-label="hidden" />}
      {label !== null && <span className={styles.rowSource}>{label}</span>}
    </div>
  );
});
