import { useVirtualizer } from '@tanstack/react-virtual';
import { useRef } from 'react';
import type { ReplaySnapshot } from '../workspaceWiring';
import styles from './files.module.css';

const ROW_PX = 24;

export interface FileListProps {
  files: readonly string[];
  openPath: string | null;
  unsaved: ReadonlySet<string>;
  replay: ReplaySnapshot | null;
  onPick(path: string): void;
}

/** " ◆" for a file the replay shows, else " •" for one with unsaved edits. */
export function fileMark(path: string, unsaved: ReadonlySet<string>, replay: ReplaySnapshot | null): string {
  if (replay?.has(path) === true) return ' ◆';
  return unsaved.has(path) ? ' •' : '';
}

/** Every path of the project in list order; only the rows in sight are in the page. */
export function FileList({ files, openPath, unsaved, replay, onPick }: FileListProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const rows = useVirtualizer({
    count: files.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PX,
    overscan: 12,
    initialRect: { width: 240, height: 600 },
  });
  return (
    <div ref={scroller} className={styles.list} role="listbox" aria-label="Files">
      <div style={{ height: rows.getTotalSize(), position: 'relative' }}>
        {rows.getVirtualItems().map((row) => {
          const path = files[row.index] ?? '';
          return (
            <div
              key={path}
              role="option"
              aria-selected={path === openPath}
              className={styles.row}
              style={{ height: ROW_PX, transform: `translateY(${row.start}px)` }}
              title={path}
              onClick={() => onPick(path)}
            >
              {path}
              {fileMark(path, unsaved, replay)}
            </div>
          );
        })}
      </div>
    </div>
  );
}
