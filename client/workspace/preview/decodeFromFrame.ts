import type { FromFrame, SceneNode } from './frameMessages';

// The page in the frame is the project's own code and may send anything: its messages are decoded here,
// once, into the typed union, and nothing past the channel checks a field again. A message of an unknown op,
// or without a field its op cannot do without, is dropped; a wrong optional field reads as absent.

type Fields = Record<string, unknown>;

const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);

function position(value: unknown): readonly [number, number, number] | undefined {
  if (!Array.isArray(value) || value.length !== 3) return undefined;
  const [x, y, z] = value as unknown[];
  return typeof x === 'number' && typeof y === 'number' && typeof z === 'number' ? [x, y, z] : undefined;
}

function sceneNode(value: unknown, snapshot: boolean): SceneNode | null {
  if (typeof value !== 'object' || value === null) return null;
  const raw = value as Fields;
  if (typeof raw.id !== 'string') return null;
  const source = text(raw.source);
  const at = snapshot ? position(raw.position) : undefined;
  const color = snapshot ? text(raw.color) : undefined;
  return {
    id: raw.id,
    parent: text(raw.parent) ?? null,
    name: text(raw.name) ?? '',
    type: text(raw.type) ?? '',
    ...(source === undefined ? {} : { source }),
    visible: raw.visible !== false,
    rig: raw.rig === true,
    ...(at === undefined ? {} : { position: at }),
    ...(color === undefined ? {} : { color }),
  };
}

/** A list of scene nodes; items that are no node are left out. With `snapshot`, positions and colours too. */
export function sceneNodes(value: unknown, snapshot: boolean): SceneNode[] | null {
  if (!Array.isArray(value)) return null;
  const nodes: SceneNode[] = [];
  for (const item of value as unknown[]) {
    const node = sceneNode(item, snapshot);
    if (node !== null) nodes.push(node);
  }
  return nodes;
}

/** The typed message of an accepted window message's data, or null when it is none this client reads. */
export function decodeFromFrame(data: Fields): FromFrame | null {
  switch (data.op) {
    case 'picture':
      return { op: 'picture', jpeg: text(data.jpeg) };
    case 'tree': {
      const nodes = sceneNodes(data.nodes, false);
      return nodes === null ? null : { op: 'tree', nodes };
    }
    case 'picked':
      return typeof data.id === 'string' ? { op: 'picked', id: data.id, source: text(data.source) } : null;
    case 'recording':
      return {
        op: 'recording',
        recording: data.recording ?? undefined,
        device: text(data.device),
        frames: typeof data.frames === 'number' && Number.isFinite(data.frames) ? data.frames : null,
        mode: textOrNull(data.mode),
        room: textOrNull(data.room),
        screenshot: textOrNull(data.screenshot),
        scene: sceneNodes(data.scene, true),
      };
    case 'replayed':
      return { op: 'replayed', scene: sceneNodes(data.scene, true), screenshot: textOrNull(data.screenshot) };
    case 'ready':
      return { op: 'ready', device: text(data.device) };
    case 'room':
      return { op: 'room', room: text(data.room) };
    case 'error':
      return { op: 'error', message: text(data.message) };
    default:
      return null;
  }
}
