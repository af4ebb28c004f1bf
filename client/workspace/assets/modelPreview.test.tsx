import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { agentApi } from '../../core/agent/api/agentApi';
import type { Asset } from '../../core/agent/api/projectTypes';
import { AssetPreview } from './assetPreview';
import { loadViewerModule, Viewer } from './assetViewer';
import { ModelPreview } from './modelPreview';

/** Stands in for the compiled module: records what the panel asks of it. */
const made = vi.hoisted(() => ({ viewers: [] as unknown[], failNew: null as string | null, failLoad: null as string | null }));

vi.mock('./assetViewer', () => {
  class FakeViewer {
    loads: { name: string; files: string[] }[] = [];
    renders: [number, number][] = [];
    orbits: [number, number][] = [];
    zooms: number[] = [];
    freed = false;
    constructor() {
      if (made.failNew !== null) throw new Error(made.failNew);
      made.viewers.push(this);
    }
    load(name: string, files: { name: string }[]) {
      if (made.failLoad !== null) throw new Error(made.failLoad);
      this.loads.push({ name, files: files.map((file) => file.name) });
    }
    render(width: number, height: number) {
      this.renders.push([width, height]);
    }
    orbit(dx: number, dy: number) {
      this.orbits.push([dx, dy]);
    }
    zoom(delta: number) {
      this.zooms.push(delta);
    }
    triangles() {
      return 1234;
    }
    size() {
      return [120.456, 3.5, 0.25];
    }
    free() {
      this.freed = true;
    }
  }
  return { Viewer: FakeViewer, loadViewerModule: vi.fn(() => Promise.resolve({})) };
});

type FakeViewer = InstanceType<typeof Viewer> & {
  loads: { name: string; files: string[] }[];
  renders: [number, number][];
  orbits: [number, number][];
  zooms: number[];
  freed: boolean;
};
const viewers = () => made.viewers as FakeViewer[];

// Display frames run when the test says so.
let frames: FrameRequestCallback[] = [];
const nextFrame = () =>
  act(() => {
    const due = frames;
    frames = [];
    due.forEach((callback) => callback(0));
  });

/** Files of the project, each answered at once or when the test releases it. */
const held = new Map<string, () => void>();
function serve(files: Record<string, string>, hold: string[] = []) {
  vi.spyOn(agentApi.assets, 'raw').mockImplementation((_id, path) => {
    const text = files[path];
    const answer = () => (text === undefined ? Promise.reject(new Error('missing')) : Promise.resolve(new Blob([text])));
    if (!hold.includes(path)) return answer();
    return new Promise<Blob>((resolve, reject) => held.set(path, () => void answer().then(resolve, reject)));
  });
}

function wrapper({ children }: { children: ReactNode }) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}

beforeEach(() => {
  made.viewers = [];
  made.failNew = null;
  made.failLoad = null;
  frames = [];
  held.clear();
  vi.mocked(loadViewerModule).mockClear();
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal('cancelAnimationFrame', () => {
    frames = [];
  });
});

describe('the 3D model panel', () => {
  it('loads the model with its files, says its size, and draws only when something changed', async () => {
    serve({ 'm/car.obj': 'mtllib car.mtl\n', 'm/car.mtl': 'newmtl a\n' });
    const { unmount } = render(<ModelPreview projectId="p1" path="m/car.obj" />, { wrapper });
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    expect(await screen.findByText('1,234 triangles · 120 × 3.50 × 0.25')).toBeInTheDocument();
    const [viewer] = viewers();
    expect(viewer?.loads).toEqual([{ name: 'car.obj', files: ['car.obj', 'car.mtl'] }]);
    expect(screen.getByTitle('Drag to turn, scroll to move closer')).toBeInTheDocument();

    nextFrame();
    nextFrame();
    expect(viewer?.renders).toHaveLength(1);

    const canvas = screen.getByLabelText('3D view of car.obj') as HTMLCanvasElement;
    let captured = false;
    canvas.setPointerCapture = () => (captured = true);
    canvas.hasPointerCapture = () => captured;
    canvas.releasePointerCapture = () => (captured = false);
    fireEvent.pointerDown(canvas, { clientX: 10, clientY: 10, pointerId: 1 });
    fireEvent.pointerMove(canvas, { clientX: 25, clientY: 4, pointerId: 1 });
    fireEvent.pointerUp(canvas, { pointerId: 1 });
    fireEvent.pointerMove(canvas, { clientX: 90, clientY: 90, pointerId: 1 });
    expect(viewer?.orbits).toEqual([[15, -6]]);
    const wheel = new WheelEvent('wheel', { deltaY: -120, cancelable: true });
    canvas.dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(true);
    expect(viewer?.zooms).toEqual([-120]);
    nextFrame();
    nextFrame();
    expect(viewer?.renders).toHaveLength(2);

    unmount();
    expect(viewer?.freed).toBe(true);
    expect(frames).toEqual([]);
  });

  it.each([
    ['no WebGL2', () => (made.failNew = 'this view has no WebGL2'), 'this view has no WebGL2'],
    [
      'a rejected model',
      () => (made.failLoad = 'this STL says it has 9 triangles but holds 1'),
      'this STL says it has 9 triangles but holds 1',
    ],
  ])('shows a failure in words: %s', async (_what, arrange, message) => {
    arrange();
    serve({ 'a.stl': 'solid' });
    render(<ModelPreview projectId="p1" path="a.stl" />, { wrapper });
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent(`This model could not be shown: ${message}`);
  });

  it('drops a model that arrives after another was chosen, and keeps one viewer for both', async () => {
    serve({ 'slow.glb': 'g', 'fast.stl': 's' }, ['slow.glb']);
    const { rerender } = render(<ModelPreview projectId="p1" path="slow.glb" />, { wrapper });
    rerender(<ModelPreview projectId="p1" path="fast.stl" />);
    await screen.findByText(/triangles/);
    await act(async () => held.get('slow.glb')?.());
    rerender(<ModelPreview projectId="p1" path="fast.stl" />);
    expect(viewers()).toHaveLength(1);
    expect(viewers()[0]?.loads.map((load) => load.name)).toEqual(['fast.stl']);
  });

  it('is not loaded for other previews', () => {
    serve({ 'a.png': 'p' });
    const picture: Asset = { path: 'a.png', kind: 'image', bytes: 1 } as Asset;
    render(<AssetPreview projectId="p1" asset={picture} />, { wrapper });
    expect(loadViewerModule).not.toHaveBeenCalled();
  });
});
