import type { Asset, AssetKind } from '../../core/agent/api/projectTypes';

/** The kinds in the order their filters are shown, with their labels. */
export const KIND_LABELS: readonly (readonly [AssetKind, string])[] = [
  ['model', 'Models'],
  ['image', 'Images'],
  ['audio', 'Sound'],
  ['video', 'Video'],
  ['engine', 'Engine'],
];

/** Pictures the web view shows by itself. */
export const PICTURE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'webp', 'gif', 'svg', 'bmp']);
/** Models the 3D viewer reads. */
export const MODEL_EXTENSIONS = new Set(['glb', 'gltf', 'obj', 'stl', '3mf', 'pcd']);
/** Pictures this large get the kind's icon instead of a thumbnail. */
export const THUMBNAIL_LIMIT_BYTES = 12_582_912;

export function extensionOf(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  return dot === -1 ? '' : name.slice(dot + 1).toLowerCase();
}

export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** The folder an asset is grouped under: its path up to the last "/", or "." at the project root. */
export function folderOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash === -1 ? '.' : path.slice(0, slash);
}

export function isPicture(asset: Asset): boolean {
  return asset.kind === 'image' && PICTURE_EXTENSIONS.has(extensionOf(asset.path));
}

export function hasThumbnail(asset: Asset): boolean {
  return isPicture(asset) && asset.bytes < THUMBNAIL_LIMIT_BYTES;
}

/** The filters to offer: every kind present, in table order, with its count. */
export function kindCounts(assets: readonly Asset[]): { kind: AssetKind; label: string; count: number }[] {
  return KIND_LABELS.map(([kind, label]) => ({
    kind,
    label,
    count: assets.filter((asset) => asset.kind === kind).length,
  })).filter((entry) => entry.count > 0);
}

/**
 * The assets of the chosen kind (all when none) whose path contains the search text, ignoring case,
 * grouped by folder; groups come in the order of their first asset.
 */
export function assetGroups(
  assets: readonly Asset[],
  kind: AssetKind | null,
  search: string,
): { folder: string; assets: Asset[] }[] {
  const needle = search.toLowerCase();
  const groups = new Map<string, Asset[]>();
  for (const asset of assets) {
    if (kind !== null && asset.kind !== kind) continue;
    if (!asset.path.toLowerCase().includes(needle)) continue;
    const folder = folderOf(asset.path);
    const group = groups.get(folder);
    if (group === undefined) groups.set(folder, [asset]);
    else group.push(asset);
  }
  return [...groups].map(([folder, members]) => ({ folder, assets: members }));
}

export type AssetPreviewKind = 'model' | 'picture' | 'audio' | 'video' | 'engine' | 'none';

/** How the selected asset is previewed: models the 3D viewer reads open in it. */
export function previewKind(asset: Asset): AssetPreviewKind {
  if (asset.kind === 'model' && MODEL_EXTENSIONS.has(extensionOf(asset.path))) return 'model';
  if (isPicture(asset)) return 'picture';
  if (asset.kind === 'audio') return 'audio';
  if (asset.kind === 'video') return 'video';
  if (asset.kind === 'engine') return 'engine';
  return 'none';
}
