// The window messages between the workspace and the page in the live preview's frame. Every message in
// either direction carries `type` "tessary-xr" and an `op`; the page side is the preview bridge that the
// project's development tooling adds to the page.

export const FRAME_MESSAGE_TYPE = 'tessary-xr';

/** One object of the live scene as the frame reports it (flat; `parent` links them). */
export interface SceneNode {
  readonly id: string;
  readonly parent: string | null;
  readonly name: string;
  readonly type: string;
  readonly source?: string;
  readonly visible: boolean;
  readonly rig: boolean;
  /** Only in snapshots (fixtures, replays): the world position and the colour. */
  readonly position?: readonly [number, number, number];
  readonly color?: string | null;
}

export type DeviceKey = 'quest3' | 'glasses';

/** What the workspace sends to the frame. */
export type ToFrame =
  | { readonly op: 'picture' }
  | { readonly op: 'tree' }
  | { readonly op: 'select'; readonly id: string }
  | { readonly op: 'highlight'; readonly file: string; readonly line: number }
  | { readonly op: 'record' }
  | { readonly op: 'stop' }
  | {
      readonly op: 'replay';
      readonly recording: unknown;
      readonly options: { readonly mode?: string; readonly room?: string };
    }
  | { readonly op: 'device'; readonly device: string }
  | { readonly op: 'room'; readonly room: string };

/** What the frame sends to the workspace, once accepted (right window, right type). */
export type FromFrame =
  | { readonly op: 'picture'; readonly jpeg?: string }
  | { readonly op: 'tree'; readonly nodes: readonly SceneNode[] }
  | { readonly op: 'picked'; readonly id: string; readonly source?: string }
  | {
      readonly op: 'recording';
      readonly recording?: unknown;
      readonly device?: string;
      readonly frames?: number | null;
      readonly mode?: string | null;
      readonly room?: string | null;
      readonly screenshot?: string | null;
      readonly scene?: readonly SceneNode[] | null;
    }
  | { readonly op: 'replayed'; readonly scene?: readonly SceneNode[] | null; readonly screenshot?: string | null }
  | { readonly op: 'ready'; readonly device?: string }
  | { readonly op: 'room'; readonly room?: string }
  | { readonly op: 'error'; readonly message?: string };

/**
 * The current frame of one preview generation: posts to its window, hands accepted messages to the
 * listeners, and loads its page again. A new generation gets a new channel.
 */
export interface FrameChannel {
  post(message: ToFrame): void;
  /** Returns the function that stops listening. */
  subscribe(listener: (message: FromFrame) => void): () => void;
  reload(): void;
}
