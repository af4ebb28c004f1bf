import type { SceneNode } from './frameMessages';

/** How far an object may end up from its golden place, in scene units, and still count as in place. */
export const POSITION_TOLERANCE = 0.05;
// Positions arrive rounded to thousandths; a difference that is 0.05 in decimals may come out a hair above it
// in binary, and must still count as "exactly 0.05".
const ROUNDING_SLACK = 1e-9;

export interface CheckResult {
  readonly passed: boolean;
  readonly text: string;
}

type Snapshot = readonly SceneNode[];

/**
 * The nodes of a snapshot keyed the same way in both: by type and name, or, unnamed, by the node's place
 * among the snapshot's visible nodes (so hiding one shifts the keys of those after it). The XR input rig is
 * left out: its controllers and hands are the emulator's, and how many of them are there at the end of a
 * replay depends on when their models finished loading, not on the scene.
 */
function keyed(nodes: Snapshot): Map<string, SceneNode> {
  const out = new Map<string, SceneNode>();
  nodes
    .filter((node) => node.visible !== false && node.rig !== true)
    .forEach((node, index) => {
      out.set(node.name ? `${node.type}#${node.name}` : `${node.type}@${index}`, node);
    });
  return out;
}

function distance(a: SceneNode['position'], b: SceneNode['position']): number {
  if (a === undefined || b === undefined) return 0;
  return Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

/** Compares the scene at the end of a replay with the fixture's golden scene. */
export function sceneCheck(golden: Snapshot, replayed: Snapshot): CheckResult {
  const before = keyed(golden);
  const after = keyed(replayed);
  const missing = [...before.keys()].filter((key) => !after.has(key));
  const extra = [...after.keys()].filter((key) => !before.has(key));
  const moved: string[] = [];
  const recoloured: string[] = [];
  for (const [key, was] of before) {
    const now = after.get(key);
    if (now === undefined) continue;
    if (distance(was.position, now.position) > POSITION_TOLERANCE + ROUNDING_SLACK) {
      moved.push(`${key} ${was.position?.join(',')} → ${now.position?.join(',')}`);
    }
    const wasColor = was.color ?? null;
    const nowColor = now.color ?? null;
    if (wasColor !== nowColor) recoloured.push(`${key} ${wasColor ?? '—'} → ${nowColor ?? '—'}`);
  }
  const parts = [
    missing.length > 0 ? `missing ${missing.join(', ')}` : '',
    extra.length > 0 ? `extra ${extra.join(', ')}` : '',
    moved.length > 0 ? `moved ${moved.join('; ')}` : '',
    recoloured.length > 0 ? `recoloured ${recoloured.join('; ')}` : '',
  ].filter((part) => part !== '');
  const passed = parts.length === 0;
  return { passed, text: passed ? '✓ scene matches' : `✗ ${parts.join(' · ')}` };
}
