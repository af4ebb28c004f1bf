import { RotateCw } from 'lucide-react';
import { SelectionMarker } from '../../core/motion/selectionMarker';
import type { WorkspaceView } from '../workspaceState';
import styles from './header.module.css';

export interface ViewSwitcherProps {
  view: WorkspaceView;
  installing: boolean;
  /** A preview start is pending. */
  starting: boolean;
  /** The preview can be shown without starting one (native project, or an address is known). */
  previewReady: boolean;
  onView(view: WorkspaceView): void;
  /** Starts the preview; on success the view becomes `then`. */
  onStartPreview(then: 'split' | 'preview'): void;
}

/** Code, Split, Compare and Preview, with a highlight that slides to the chosen one, and a reload. */
export function ViewSwitcher({ view, installing, starting, previewReady, onView, onStartPreview }: ViewSwitcherProps) {
  const showPreview = (target: 'split' | 'preview') => {
    if (previewReady) onView(target);
    else onStartPreview(target);
  };
  const buttons: { view: WorkspaceView; label: string; title?: string; disabled: boolean; press(): void }[] = [
    { view: 'code', label: 'Code', disabled: false, press: () => onView('code') },
    {
      view: 'split',
      label: 'Split',
      title: 'Code and preview together — ⌥-drag a number to scrub it live',
      disabled: installing,
      press: () => showPreview('split'),
    },
    {
      view: 'compare',
      label: 'Compare',
      title: 'Variant grid: arms of this project running side by side',
      disabled: false,
      press: () => onView('compare'),
    },
    {
      view: 'preview',
      label: starting ? 'starting…' : 'Preview',
      disabled: installing || starting,
      press: () => showPreview('preview'),
    },
  ];
  return (
    <div className={styles.switcherRow}>
      {(view === 'preview' || view === 'split') && (
        <button
          type="button"
          className={styles.iconButton}
          title="Reload preview"
          aria-label="Reload preview"
          onClick={() => onStartPreview(view)}
        >
          <RotateCw size={14} />
        </button>
      )}
      <div className={styles.switcher} role="group" aria-label="View">
        {buttons.map((button) => (
          <button
            key={button.view}
            type="button"
            className={styles.segment}
            title={button.title}
            aria-pressed={view === button.view}
            disabled={button.disabled}
            onClick={button.press}
          >
            {view === button.view && <SelectionMarker group="workspace-view" />}
            {button.label}
          </button>
        ))}
      </div>
    </div>
  );
}
