/** Where the built programs lie; the environment can point elsewhere. */
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const e2eRoot = join(repoRoot, 'e2e');
export const bundleDir = process.env.TESSARY_BUNDLE_DIR ?? join(repoRoot, 'build', 'bundle');
export const hostBinary = join(bundleDir, 'tessary');
export const agentBinary = join(bundleDir, 'tessary-agent');
export const referenceBinary = process.env.TESSARY_REFERENCE_BIN ?? join(repoRoot, 'build', 'bench', 'tessary-reference');
export const fixturesDir = join(e2eRoot, 'fixtures');

/** Fails with a message that says how to get the missing file. */
export function requireBuilt(path: string): string {
  if (!existsSync(path)) throw new Error(`${path} is missing: run "make build" first`);
  return path;
}
