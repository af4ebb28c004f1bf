import type { ModelFile } from './modelFiles';

/** The compiled viewer module's exports, as its factory resolves them. */
interface ViewerModule {
  HEAPU8: Uint8Array;
  HEAPU32: Uint32Array;
  HEAPF64: Float64Array;
  _malloc(bytes: number): number;
  _free(pointer: number): void;
  _viewer_new(selector: number): number;
  _viewer_load(viewer: number, name: number, count: number, names: number, data: number, sizes: number): number;
  _viewer_error(viewer: number): number;
  _viewer_orbit(viewer: number, dx: number, dy: number): void;
  _viewer_zoom(viewer: number, delta: number): void;
  _viewer_render(viewer: number, width: number, height: number): void;
  _viewer_triangles(viewer: number): number;
  _viewer_size(viewer: number): number;
  _viewer_free(viewer: number): void;
  UTF8ToString(pointer: number): string;
  stringToUTF8(text: string, pointer: number, room: number): void;
  lengthBytesUTF8(text: string): number;
}

// Served beside the page's own files; the module finds its .wasm next to itself.
const MODULE_URL = '/asset-viewer/tessary_asset_viewer.mjs';

let loading: Promise<ViewerModule> | null = null;

/** Loads and initialises the module once per run of the client, on the first call. */
export function loadViewerModule(): Promise<ViewerModule> {
  loading ??= (async () => {
    const imported = (await import(/* @vite-ignore */ MODULE_URL)) as {
      default: () => Promise<ViewerModule>;
    };
    return imported.default();
  })().catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}

let canvases = 0;

/** One viewer drawing on one canvas. */
export class Viewer {
  private readonly module: ViewerModule;
  private handle: number;

  /** Fails with "this view has no WebGL2" when the canvas cannot give a WebGL2 context. */
  constructor(module: ViewerModule, canvas: HTMLCanvasElement) {
    this.module = module;
    if (canvas.id === '') canvas.id = `asset-viewer-${++canvases}`;
    const selector = this.text(`#${canvas.id}`);
    try {
      this.handle = module._viewer_new(selector);
    } finally {
      module._free(selector);
    }
    if (this.handle === 0) throw new Error('this view has no WebGL2');
  }

  /** Reads the model `name` from `files` (the model first); fails with the reader's message. */
  load(name: string, files: readonly ModelFile[]): void {
    for (const file of files) {
      if (typeof file.name !== 'string') throw new Error('a file needs a path');
    }
    const m = this.module;
    const owned: number[] = [];
    const alloc = (bytes: number) => {
      const pointer = m._malloc(Math.max(bytes, 1));
      owned.push(pointer);
      return pointer;
    };
    try {
      const namePointer = this.text(name);
      owned.push(namePointer);
      const names = alloc(files.length * 4);
      const data = alloc(files.length * 4);
      const sizes = alloc(files.length * 4);
      files.forEach((file, i) => {
        const fileName = this.text(file.name);
        owned.push(fileName);
        const bytes = alloc(file.bytes.length);
        // Memory may have grown with each allocation: the views are taken afresh every time.
        m.HEAPU8.set(file.bytes, bytes);
        m.HEAPU32[names / 4 + i] = fileName;
        m.HEAPU32[data / 4 + i] = bytes;
        m.HEAPU32[sizes / 4 + i] = file.bytes.length;
      });
      if (m._viewer_load(this.live(), namePointer, files.length, names, data, sizes) !== 0) {
        throw new Error(m.UTF8ToString(m._viewer_error(this.handle)));
      }
    } finally {
      for (const pointer of owned) m._free(pointer);
    }
  }

  orbit(dx: number, dy: number): void {
    this.module._viewer_orbit(this.live(), dx, dy);
  }

  zoom(delta: number): void {
    this.module._viewer_zoom(this.live(), delta);
  }

  render(width: number, height: number): void {
    this.module._viewer_render(this.live(), width, height);
  }

  triangles(): number {
    return this.module._viewer_triangles(this.live()) >>> 0;
  }

  size(): [number, number, number] {
    const at = this.module._viewer_size(this.live()) / 8;
    const heap = this.module.HEAPF64;
    return [heap[at] ?? 0, heap[at + 1] ?? 0, heap[at + 2] ?? 0];
  }

  free(): void {
    if (this.handle === 0) return;
    this.module._viewer_free(this.handle);
    this.handle = 0;
  }

  private live(): number {
    if (this.handle === 0) throw new Error('this viewer was freed');
    return this.handle;
  }

  private text(value: string): number {
    const room = this.module.lengthBytesUTF8(value) + 1;
    const pointer = this.module._malloc(room);
    this.module.stringToUTF8(value, pointer, room);
    return pointer;
  }
}
