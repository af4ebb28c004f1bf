// A garden of 2,000 objects as a React XR page would report it in `tree` replies: the scene, the input rig, two
// lights, the ground, a sky and a fence, then beds of rows of plants, each plant a group with a stem, leaves and a
// label that drei makes (no source of its own). Sources point at the components that write them, as the development
// tooling marks them. The bench reads the same list in Node to know which rows a filter keeps; the project's page
// imports it to answer the workspace.

export interface GardenNode {
  id: string;
  parent: string | null;
  name: string;
  type: string;
  source?: string;
  visible: boolean;
  rig: boolean;
}

export const GARDEN_SIZE = 2000;

const PLANTS = ['Fern', 'Tulip', 'Rose', 'Basil', 'Mint', 'Sage', 'Thyme', 'Lily', 'Iris', 'Poppy'];
const BEDS = 12;
const ROWS_PER_BED = 8;

/** The garden's nodes, in the order a depth-first walk of the scene reports them. */
export function gardenScene(): GardenNode[] {
  const nodes: GardenNode[] = [];
  let serial = 0;
  const add = (parent: string | null, name: string, type: string, source?: string, extra: Partial<GardenNode> = {}) => {
    serial += 1;
    const id = `0b5e${String(serial).padStart(4, '0')}-2c1d-4e8f-9a7b-${String(serial * 7919).padStart(12, '0')}`;
    nodes.push({ id, parent, name, type, ...(source === undefined ? {} : { source }), visible: true, rig: false, ...extra });
    return id;
  };

  const scene = add(null, '', 'Scene');
  const origin = add(scene, 'XROrigin', 'Group', undefined, { rig: true });
  add(origin, '', 'PerspectiveCamera', undefined, { rig: true });
  for (const hand of ['left', 'right']) {
    const controller = add(origin, `controller-${hand}`, 'Group', undefined, { rig: true });
    add(controller, 'ray', 'Line', undefined, { rig: true });
  }
  add(scene, '', 'AmbientLight', 'src/App.jsx:18:7-18:43');
  add(scene, 'sun', 'DirectionalLight', 'src/App.jsx:19:7-19:71');
  add(scene, 'ground', 'Mesh', 'src/App.jsx:21:7-24:14');
  add(scene, '', 'Mesh');
  add(scene, 'Fence', 'Group', 'src/garden/Fence.jsx:6:5-18:12');

  // Plants are dealt to the rows in turn, so every row fills alike until the garden is full.
  const rows: { id: string; bed: number; row: number; plants: number }[] = [];
  for (let bed = 1; bed <= BEDS; bed += 1) {
    const bedId = add(scene, `Bed ${bed}`, 'Group', 'src/garden/Bed.jsx:14:5-40:12');
    for (let row = 1; row <= ROWS_PER_BED; row += 1) {
      rows.push({ id: add(bedId, `Row ${bed}.${row}`, 'Group', 'src/garden/Row.jsx:9:5-22:12'), bed, row, plants: 0 });
    }
  }
  const planted: GardenNode[][] = rows.map(() => []);
  const PLANT_SIZE = 4;
  for (let turn = 0; nodes.length + planted.flat().length + PLANT_SIZE <= GARDEN_SIZE; turn += 1) {
    const index = turn % rows.length;
    const row = rows[index]!;
    row.plants += 1;
    const kind = PLANTS[(turn * 3 + row.bed) % PLANTS.length]!;
    const base = nodes.length + planted.flat().length;
    const id = (n: number) => `0b5e${String(100000 + base + n)}-2c1d-4e8f-9a7b-plant0000000`;
    const part = (n: number, parent: string, name: string, type: string, source?: string, visible = true): GardenNode => ({
      id: id(n),
      parent,
      name,
      type,
      ...(source === undefined ? {} : { source }),
      visible,
      rig: false,
    });
    planted[index]!.push(
      part(0, row.id, `${kind} ${row.bed}.${row.row}.${row.plants}`, 'Group', 'src/garden/Plant.jsx:21:7-35:14'),
      part(1, id(0), 'stem', 'Mesh', 'src/garden/Plant.jsx:24:9-24:64'),
      // Now and then a plant has lost its leaves: hidden rows are drawn too.
      part(2, id(0), 'leaves', 'Mesh', 'src/garden/Plant.jsx:27:9-31:16', turn % 17 !== 0),
      part(3, id(0), '', 'Mesh'),
    );
  }
  // The report is a depth-first walk: each row's plants follow the row.
  const ordered: GardenNode[] = [];
  for (const node of nodes) {
    ordered.push(node);
    const index = rows.findIndex((row) => row.id === node.id);
    if (index >= 0) ordered.push(...planted[index]!);
  }
  return ordered;
}

/**
 * The names and depths of the rows the scene tree shows for `filter`, everything expanded and the rig hidden:
 * the nodes whose name, type or source contains the text, with their ancestors.
 */
export function expectedRows(nodes: readonly GardenNode[], filter: string): { name: string; depth: number }[] {
  const shown = nodes.filter((node) => !node.rig);
  const byId = new Map(shown.map((node) => [node.id, node]));
  const needle = filter.trim().toLowerCase();
  const kept = new Set<string>();
  for (const node of shown) {
    const text = `${node.name}\n${node.type}\n${node.source ?? ''}`.toLowerCase();
    if (needle !== '' && !text.includes(needle)) continue;
    let at: GardenNode | undefined = node;
    while (at !== undefined && !kept.has(at.id)) {
      kept.add(at.id);
      at = at.parent === null ? undefined : byId.get(at.parent);
    }
  }
  const depth = new Map<string, number>();
  const rows: { name: string; depth: number }[] = [];
  for (const node of shown) {
    if (!kept.has(node.id)) continue;
    const level = node.parent === null || !byId.has(node.parent) ? 0 : (depth.get(node.parent) ?? 0) + 1;
    depth.set(node.id, level);
    rows.push({ name: node.name || node.type, depth: level });
  }
  return rows;
}
