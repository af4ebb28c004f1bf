/**
 * The file the editor shows: the one the user picked; without one, the first listed path that ends in
 * `App.jsx` or `App.tsx`, else the first listed path, else none.
 */
export function openFilePath(picked: string | null, files: readonly string[] | undefined): string | null {
  if (picked !== null) return picked;
  if (files === undefined || files.length === 0) return null;
  return files.find((path) => path.endsWith('App.jsx') || path.endsWith('App.tsx')) ?? files[0] ?? null;
}
