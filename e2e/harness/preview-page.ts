/**
 * Working with the live preview's page from a journey: running code inside its frame (the emulated headset of
 * iwer, the page's canvas), reading what the editor selected, and looking at pictures.
 */
import type { AppSession } from './session.ts';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

/**
 * Runs `body` with the driver switched into the preview's frame (scripts, element lookups and pointer
 * actions then act on the project's page), and back in the window afterwards, whatever happens.
 */
export async function insidePreview<T>(session: AppSession, body: () => Promise<T>): Promise<T> {
  const frame = await session.browser.$('iframe[title="preview"]');
  await frame.waitForExist({ timeout: 60_000 });
  await session.browser.switchToFrame({ [ELEMENT_KEY]: frame.elementId } as never);
  try {
    return await body();
  } finally {
    await session.browser.switchToFrame(null);
  }
}

// ---- page-side (run inside the preview's frame) --------------------------------------------------------

interface EmulatedDevice {
  readonly position: { x: number; y: number; z: number };
  readonly controllers: Record<string, { position: { x: number; y: number; z: number } } | undefined>;
  readonly activeSession?: { requestAnimationFrame(callback: () => void): number };
}

/** Page-side: whether the emulated headset is in an immersive session. */
export function inXrSession(): boolean {
  const xr = (navigator as unknown as { xr?: Record<symbol, { device: EmulatedDevice } | undefined> }).xr;
  if (xr === undefined) return false;
  const key = Object.getOwnPropertySymbols(xr).find((symbol) => symbol.description === '@iwer/xr-system');
  return key !== undefined && xr[key]?.device.activeSession !== undefined;
}

/**
 * Page-side: walks the emulated headset sideways and raises the right controller over `frames` frames of the
 * XR session, as a person looking around would; resolves with the frames it moved through.
 */
export async function walkTheHeadset(frames: number): Promise<number> {
  const xr = (navigator as unknown as { xr?: Record<symbol, { device: EmulatedDevice } | undefined> }).xr;
  const key = xr && Object.getOwnPropertySymbols(xr).find((symbol) => symbol.description === '@iwer/xr-system');
  const device = key === undefined || xr === undefined ? undefined : xr[key]?.device;
  const session = device?.activeSession;
  if (device === undefined || session === undefined) throw new Error('the emulated headset is in no XR session');
  const next = () => new Promise<void>((resolve) => session.requestAnimationFrame(() => resolve()));
  const start = { x: device.position.x, y: device.position.y };
  const hand = device.controllers.right;
  const handStart = hand?.position.y ?? 0;
  for (let i = 1; i <= frames; i++) {
    device.position.x = start.x + 0.15 * (i / frames);
    device.position.y = start.y + 0.05 * Math.sin((i / frames) * Math.PI);
    if (hand !== undefined) hand.position.y = handStart + 0.1 * (i / frames);
    await next();
  }
  return frames;
}

/** Page-side: the rectangle of the scene's canvas in the frame's viewport, and whether it draws with WebGL 2. */
export function sceneCanvas(): { left: number; top: number; width: number; height: number; webgl2: boolean } | null {
  const canvas = document.querySelector('canvas');
  if (canvas === null) return null;
  const rect = canvas.getBoundingClientRect();
  if (rect.width < 10 || rect.height < 10) return null;
  // Asking again for the kind of context the canvas was made with gives that context; any other kind, null.
  const webgl2 = canvas.getContext('webgl2') !== null;
  return { left: rect.left, top: rect.top, width: rect.width, height: rect.height, webgl2 };
}

// ---- page-side (run in the app's window) ------------------------------------------------------------------

/** Page-side: the first and last line the code editor has selected, 1-based, or null without an editor. */
export function editorSelectionLines(): { from: number; to: number } | null {
  interface View {
    state: { selection: { main: { from: number; to: number } }; doc: { lineAt(at: number): { number: number } } };
  }
  const content = document.querySelector('.cm-content') as
    | (Element & { cmTile?: { root?: { view?: View } }; cmView?: { rootView?: { view?: View }; view?: View } })
    | null;
  const view = content?.cmTile?.root?.view ?? content?.cmView?.rootView?.view ?? content?.cmView?.view;
  if (view === undefined) return null;
  const { from, to } = view.state.selection.main;
  return { from: view.state.doc.lineAt(from).number, to: view.state.doc.lineAt(to).number };
}

/**
 * Page-side: how many distinct colours a picture (any address an <img> loads) has at 96 × 96, each channel
 * cut to 32 levels so that compression noise does not count, and the share of the commonest one.
 */
export async function pictureColours(address: string): Promise<{ colours: number; commonest: number }> {
  const image = new Image();
  image.src = address;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = 96;
  canvas.height = 96;
  const context = canvas.getContext('2d');
  if (context === null) throw new Error('no 2D canvas');
  const count = () => {
    context.clearRect(0, 0, 96, 96);
    context.drawImage(image, 0, 0, 96, 96);
    const pixels = context.getImageData(0, 0, 96, 96).data;
    const counts = new Map<number, number>();
    for (let i = 0; i < pixels.length; i += 4) {
      const colour = ((pixels[i]! >> 3) << 10) | ((pixels[i + 1]! >> 3) << 5) | (pixels[i + 2]! >> 3);
      counts.set(colour, (counts.get(colour) ?? 0) + 1);
    }
    return { colours: counts.size, commonest: Math.max(...counts.values()) / (96 * 96) };
  };
  // On a busy machine the web view can draw a large picture it has just decoded before its pixels are
  // there, which reads as one colour: draw it again over a few frames before calling it blank.
  let seen = count();
  for (let frame = 0; seen.colours === 1 && frame < 30; frame += 1) {
    await new Promise((resolve) => requestAnimationFrame(resolve));
    seen = count();
  }
  return seen;
}

/** Where a point of the scene shows on a canvas of the given size, for a camera at `eye` looking at `target`. */
export function projectOnCanvas(
  point: readonly [number, number, number],
  eye: readonly [number, number, number],
  target: readonly [number, number, number],
  fovDegrees: number,
  width: number,
  height: number,
): { x: number; y: number } {
  const sub = (a: readonly number[], b: readonly number[]) => a.map((v, i) => v - (b[i] ?? 0));
  const dot = (a: readonly number[], b: readonly number[]) => a.reduce((sum, v, i) => sum + v * (b[i] ?? 0), 0);
  const norm = (a: readonly number[]) => a.map((v) => v / Math.hypot(...a));
  const cross = (a: readonly number[], b: readonly number[]) => [
    (a[1] ?? 0) * (b[2] ?? 0) - (a[2] ?? 0) * (b[1] ?? 0),
    (a[2] ?? 0) * (b[0] ?? 0) - (a[0] ?? 0) * (b[2] ?? 0),
    (a[0] ?? 0) * (b[1] ?? 0) - (a[1] ?? 0) * (b[0] ?? 0),
  ];
  const forward = norm(sub(target, eye));
  const right = norm(cross(forward, [0, 1, 0]));
  const up = cross(right, forward);
  const d = sub(point, eye);
  const depth = dot(d, forward);
  const tan = Math.tan((fovDegrees * Math.PI) / 360);
  const ndcX = dot(d, right) / (depth * tan * (width / height));
  const ndcY = dot(d, up) / (depth * tan);
  return { x: ((ndcX + 1) / 2) * width, y: ((1 - ndcY) / 2) * height };
}
