import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import { loadViewerModule, Viewer } from './assetViewer';
import { fileName } from './assetGroups';
import { gatherModelFiles } from './modelFiles';
import { modelSummary } from './modelSummary';
import styles from './assets.module.css';

type Shown = { state: 'loading' } | { state: 'shown'; summary: string } | { state: 'failed'; message: string };

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * A 3D model drawn by the compiled viewer module: turned by dragging, moved closer by scrolling, redrawn
 * only when its size, camera or model changed. One viewer serves every model shown in this panel.
 */
export function ModelPreview({ projectId, path }: { projectId: string; path: string }) {
  const queryClient = useQueryClient();
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const viewerRef = useRef<Viewer | null>(null);
  const dirtyRef = useRef(true);
  const [shown, setShown] = useState<Shown>({ state: 'loading' });

  useEffect(() => {
    const canvas = canvasRef.current;
    if (canvas === null) return;
    let frame = 0;
    const draw = () => {
      const ratio = window.devicePixelRatio || 1;
      const width = Math.round(canvas.clientWidth * ratio);
      const height = Math.round(canvas.clientHeight * ratio);
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
        dirtyRef.current = true;
      }
      const viewer = viewerRef.current;
      if (dirtyRef.current && viewer !== null) {
        dirtyRef.current = false;
        viewer.render(width, height);
      }
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);

    let last: { x: number; y: number } | null = null;
    const down = (event: PointerEvent) => {
      last = { x: event.clientX, y: event.clientY };
      canvas.setPointerCapture(event.pointerId);
    };
    const move = (event: PointerEvent) => {
      if (last === null || !canvas.hasPointerCapture(event.pointerId)) return;
      viewerRef.current?.orbit(event.clientX - last.x, event.clientY - last.y);
      last = { x: event.clientX, y: event.clientY };
      dirtyRef.current = true;
    };
    const up = (event: PointerEvent) => {
      last = null;
      if (canvas.hasPointerCapture(event.pointerId)) canvas.releasePointerCapture(event.pointerId);
    };
    // Not passive: the page must not scroll while the model is brought closer.
    const wheel = (event: WheelEvent) => {
      event.preventDefault();
      viewerRef.current?.zoom(event.deltaY);
      dirtyRef.current = true;
    };
    canvas.addEventListener('pointerdown', down);
    canvas.addEventListener('pointermove', move);
    canvas.addEventListener('pointerup', up);
    canvas.addEventListener('pointercancel', up);
    canvas.addEventListener('wheel', wheel, { passive: false });
    return () => {
      cancelAnimationFrame(frame);
      canvas.removeEventListener('pointerdown', down);
      canvas.removeEventListener('pointermove', move);
      canvas.removeEventListener('pointerup', up);
      canvas.removeEventListener('pointercancel', up);
      canvas.removeEventListener('wheel', wheel);
      viewerRef.current?.free();
      viewerRef.current = null;
    };
  }, []);

  useEffect(() => {
    let current = true;
    setShown({ state: 'loading' });
    const read = async (filePath: string): Promise<Uint8Array | null> => {
      try {
        const blob = await queryClient.fetchQuery({
          queryKey: agentKeys.assetBlob(projectId, filePath),
          queryFn: () => agentApi.assets.raw(projectId, filePath),
          staleTime: Number.POSITIVE_INFINITY,
        });
        return new Uint8Array(await blob.arrayBuffer());
      } catch {
        return null;
      }
    };
    Promise.all([loadViewerModule(), gatherModelFiles(path, read)])
      .then(([module, files]) => {
        const canvas = canvasRef.current;
        // Closed, or another model chosen, while this one was on its way.
        if (!current || canvas === null) return;
        viewerRef.current ??= new Viewer(module, canvas);
        dirtyRef.current = true;
        viewerRef.current.load(fileName(path), files);
        setShown({ state: 'shown', summary: modelSummary(viewerRef.current.triangles(), viewerRef.current.size()) });
      })
      .catch((error: unknown) => {
        if (current) setShown({ state: 'failed', message: messageOf(error) });
      });
    return () => {
      current = false;
    };
  }, [projectId, path, queryClient]);

  return (
    <div className={styles.model}>
      <canvas
        ref={canvasRef}
        className={styles.modelCanvas}
        title="Drag to turn, scroll to move closer"
        aria-label={`3D view of ${fileName(path)}`}
      />
      {shown.state === 'loading' && <p className={styles.modelText}>Loading…</p>}
      {shown.state === 'shown' && <p className={styles.modelText}>{shown.summary}</p>}
      {shown.state === 'failed' && (
        <p className={styles.modelFailed} role="alert">
          This model could not be shown: {shown.message}
        </p>
      )}
    </div>
  );
}
