/** The most files gathered for one model, the model itself included. */
export const MAX_MODEL_FILES = 64;

/** One named byte array handed to the viewer: the model first, then what it refers to. */
export interface ModelFile {
  name: string;
  bytes: Uint8Array;
}

/** Reads a project file by project-relative path; null when it cannot be read. */
export type ReadProjectFile = (path: string) => Promise<Uint8Array | null>;

/**
 * Where a reference written in a file of `folder` (a project path ending in "/", or "" at the root) points:
 * URL-decoded, "." and empty segments dropped, ".." climbing one folder. null when it climbs out of the
 * project or cannot be decoded.
 */
export function resolveReference(folder: string, reference: string): string | null {
  let decoded: string;
  try {
    decoded = decodeURIComponent(reference);
  } catch {
    return null;
  }
  const segments = folder.split('/').filter((segment) => segment !== '');
  for (const segment of decoded.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') {
      if (segments.length === 0) return null;
      segments.pop();
    } else {
      segments.push(segment);
    }
  }
  return segments.length === 0 ? null : segments.join('/');
}

/** A glTF's external buffers and pictures: every text `uri` of `buffers` and `images` that is not `data:`. */
export function gltfReferences(text: string): string[] {
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    return [];
  }
  if (typeof json !== 'object' || json === null) return [];
  const out: string[] = [];
  for (const list of ['buffers', 'images'] as const) {
    const entries = (json as Record<string, unknown>)[list];
    if (!Array.isArray(entries)) continue;
    for (const entry of entries) {
      const uri = typeof entry === 'object' && entry !== null ? (entry as Record<string, unknown>).uri : undefined;
      if (typeof uri === 'string' && !uri.startsWith('data:')) out.push(uri);
    }
  }
  return out;
}

/** An OBJ's material libraries: the rest of every `mtllib` line, trimmed. */
export function objReferences(text: string): string[] {
  const out: string[] = [];
  for (const line of text.split(/\r\n|\r|\n/)) {
    const match = /^mtllib[ \t]+(.*)$/.exec(line);
    const rest = match?.[1]?.trim();
    if (rest !== undefined && rest !== '') out.push(rest);
  }
  return out;
}

/**
 * A material library's pictures: the last word of every `map_…`, `bump`, `disp` or `norm` line (options
 * before it, "-name value", are passed over), prefixed with the folder of the library's reference.
 */
export function mtlReferences(text: string, mtlReference: string): string[] {
  const folder = mtlReference.slice(0, mtlReference.lastIndexOf('/') + 1);
  const out: string[] = [];
  for (const line of text.split(/\r\n|\r|\n/)) {
    const words = line.trim().split(/[ \t]+/);
    const keyword = words[0] ?? '';
    if (!/^map_\S+$/.test(keyword) && !['bump', 'disp', 'norm'].includes(keyword)) continue;
    let at = 1;
    while (at < words.length && (words[at] ?? '').startsWith('-')) at += 2;
    const last = words[words.length - 1];
    if (at < words.length && last !== undefined && last !== '') out.push(folder + last);
  }
  return out;
}

const decoder = new TextDecoder();

/**
 * The model at project path `path` and the files it refers to, read with `read`: references that climb out
 * of the project, repeat an earlier reference's text, or cannot be read are left out; at most
 * MAX_MODEL_FILES files in all. A model that cannot be read itself is an error.
 */
export async function gatherModelFiles(path: string, read: ReadProjectFile): Promise<ModelFile[]> {
  const folder = path.slice(0, path.lastIndexOf('/') + 1);
  const name = path.slice(folder.length);
  const extension = name.slice(name.lastIndexOf('.') + 1).toLowerCase();
  const model = await read(path);
  if (model === null) throw new Error(`${name} could not be read`);
  const files: ModelFile[] = [{ name, bytes: model }];
  const pending =
    extension === 'gltf'
      ? gltfReferences(decoder.decode(model))
      : extension === 'obj'
        ? objReferences(decoder.decode(model))
        : [];
  const taken = new Set<string>();
  while (pending.length > 0 && files.length < MAX_MODEL_FILES) {
    const reference = pending.shift() as string;
    const resolved = resolveReference(folder, reference);
    if (resolved === null || taken.has(reference)) continue;
    taken.add(reference);
    const bytes = await read(resolved);
    if (bytes === null) continue;
    files.push({ name: reference, bytes });
    if (reference.toLowerCase().endsWith('.mtl')) pending.push(...mtlReferences(decoder.decode(bytes), reference));
  }
  return files;
}
