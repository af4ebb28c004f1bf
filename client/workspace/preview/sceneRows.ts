import { parseSourceLocation } from '../editor/sourceLocation';
import type { SceneNode } from './frameMessages';

/** One line of the scene tree. */
export interface SceneRow {
  readonly node: SceneNode;
  readonly depth: number;
  readonly hasChildren: boolean;
  readonly expanded: boolean;
}

export interface SceneRowOptions {
  /** Show the XR input rig (controllers, hands, pointers). */
  readonly showRig: boolean;
  /** Keep only nodes whose name, type or source contains this (any case), with their ancestors. */
  readonly filter: string;
  /** Nodes the user folded with their arrow; ignored while a filter is set. */
  readonly collapsed: ReadonlySet<string>;
}

/**
 * The rows of the scene tree, in display order. Scenes run to thousands of nodes and the tree is rebuilt
 * whenever the scene or an option changes, so this is linear: one pass to index children, one to mark what
 * a filter keeps, one walk to lay out the expanded rows.
 */
export function buildSceneRows(nodes: readonly SceneNode[], options: SceneRowOptions): SceneRow[] {
  const shown = options.showRig ? nodes : nodes.filter((node) => !node.rig);
  const byId = new Map<string, SceneNode>();
  for (const node of shown) if (!byId.has(node.id)) byId.set(node.id, node);

  const children = new Map<string, SceneNode[]>();
  const roots: SceneNode[] = [];
  for (const node of shown) {
    if (byId.get(node.id) !== node) continue;
    const parent = node.parent;
    if (parent === null || parent === node.id || !byId.has(parent)) {
      roots.push(node);
      continue;
    }
    const siblings = children.get(parent);
    if (siblings === undefined) children.set(parent, [node]);
    else siblings.push(node);
  }

  const needle = options.filter.trim().toLowerCase();
  let kept: Set<string> | null = null;
  if (needle !== '') {
    kept = new Set();
    for (const node of byId.values()) {
      if (!matches(node, needle)) continue;
      // Walk up until an ancestor is already kept: each node is added once, so the pass stays linear.
      let current: SceneNode | undefined = node;
      while (current !== undefined && !kept.has(current.id)) {
        kept.add(current.id);
        current = current.parent === null ? undefined : byId.get(current.parent);
      }
    }
  }

  const rows: SceneRow[] = [];
  const visited = new Set<string>();
  const stack: { node: SceneNode; depth: number }[] = [];
  const pushChildren = (list: readonly SceneNode[], depth: number) => {
    for (let i = list.length - 1; i >= 0; i -= 1) {
      const child = list[i];
      if (child !== undefined && (kept === null || kept.has(child.id))) stack.push({ node: child, depth });
    }
  };
  pushChildren(roots, 0);
  while (stack.length > 0) {
    const { node, depth } = stack.pop() as { node: SceneNode; depth: number };
    // A parent loop in a bad report would otherwise walk for ever.
    if (visited.has(node.id)) continue;
    visited.add(node.id);
    const own = children.get(node.id) ?? [];
    const hasChildren = kept === null ? own.length > 0 : own.some((child) => kept.has(child.id));
    const expanded = hasChildren && (kept !== null || !options.collapsed.has(node.id));
    rows.push({ node, depth, hasChildren, expanded });
    if (expanded) pushChildren(own, depth + 1);
  }
  return rows;
}

function matches(node: SceneNode, needle: string): boolean {
  return (
    node.name.toLowerCase().includes(needle) ||
    node.type.toLowerCase().includes(needle) ||
    (node.source ?? '').toLowerCase().includes(needle)
  );
}

/** Whether any node belongs to the XR input rig (the rig box is offered only then). */
export function hasRigNodes(nodes: readonly SceneNode[]): boolean {
  return nodes.some((node) => node.rig);
}

/** The row's left indent in pixels. */
export function rowIndent(depth: number): number {
  return 4 + 12 * depth;
}

/** The row's tooltip: the type with where it is written, or that it is not written in the project. */
export function rowTitle(node: SceneNode): string {
  return node.source === undefined || node.source === ''
    ? `${node.type} (not written by JSX in this project)`
    : `${node.type} — ${node.source}`;
}

/** "{base name}:{first line}" of the node's source location, or null without a valid one. */
export function sourceLabel(node: SceneNode): string | null {
  const location = node.source === undefined ? null : parseSourceLocation(node.source);
  if (location === null) return null;
  const base = location.file.slice(location.file.lastIndexOf('/') + 1);
  return `${base}:${location.fromLine}`;
}
