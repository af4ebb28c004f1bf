import { decodeFromFrame } from './decodeFromFrame';
import { FRAME_MESSAGE_TYPE, type FrameChannel, type FromFrame, type ToFrame } from './frameMessages';

/** What a window message carries that decides whether it is the frame's: where it came from and its data. */
export interface IncomingMessage {
  readonly source: unknown;
  readonly data: unknown;
}

/**
 * The frame's message in `event`, decoded, or null when it is not one: it must come from the current frame's
 * window (other frames and the page itself may post too), carry the preview type and an `op` this client
 * reads, and the fields that op cannot do without.
 */
export function acceptFrameMessage(event: IncomingMessage, frameWindow: unknown): FromFrame | null {
  if (frameWindow === null || frameWindow === undefined || event.source !== frameWindow) return null;
  const data = event.data;
  if (typeof data !== 'object' || data === null) return null;
  const message = data as Record<string, unknown>;
  if (message.type !== FRAME_MESSAGE_TYPE) return null;
  return decodeFromFrame(message);
}

/** The parts of a frame element the channel uses (an iframe in the page, a stand-in in tests). */
export interface FrameElement {
  readonly contentWindow: Window | null;
  src: string;
}

/**
 * The channel of one preview generation. It listens on `host` (the workspace's window) between `open` and
 * `close` (both may be called again, as effects are), and talks to whichever frame element is attached.
 */
export class WindowFrameChannel implements FrameChannel {
  private frame: FrameElement | null = null;
  private readonly listeners = new Set<(message: FromFrame) => void>();
  private readonly onMessage = (event: MessageEvent) => {
    const message = acceptFrameMessage(event, this.frame?.contentWindow);
    if (message === null) return;
    for (const listener of [...this.listeners]) listener(message);
  };

  private readonly host: Window;
  private readonly address: string;

  constructor(host: Window, address: string) {
    this.host = host;
    this.address = address;
  }

  open(): void {
    // The same function twice is one listener, so a second open is harmless.
    this.host.addEventListener('message', this.onMessage);
  }

  attach(frame: FrameElement | null): void {
    this.frame = frame;
  }

  post(message: ToFrame): void {
    // The page's origin is the development server's, which the workspace does not know: any target.
    this.frame?.contentWindow?.postMessage({ type: FRAME_MESSAGE_TYPE, ...message }, '*');
  }

  subscribe(listener: (message: FromFrame) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  reload(): void {
    // Reassigning the address loads the page again; the frame's page is of another origin, so its own
    // location cannot be told to reload.
    if (this.frame !== null) this.frame.src = this.address;
  }

  close(): void {
    this.host.removeEventListener('message', this.onMessage);
  }
}
