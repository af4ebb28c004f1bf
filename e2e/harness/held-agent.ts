/**
 * Turns a sandbox bundle's agent into one that stays silent until the test releases it, then becomes the real
 * agent service of the built bundle (same arguments and environment), so the page sees a slow start.
 */
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { agentBinary, requireBuilt } from './paths.ts';
import type { SandboxBundle } from './sandbox.ts';

export interface HeldAgent {
  /** Lets the agent start; it announces its port as usual. */
  release(): void;
}

export function holdAgent(sandbox: SandboxBundle): HeldAgent {
  const releaseFile = join(sandbox.dir, 'release-agent');
  writeFileSync(
    sandbox.agent,
    [
      '#!/bin/sh',
      `while [ ! -e '${releaseFile}' ]; do sleep 0.05; done`,
      `exec '${requireBuilt(agentBinary)}' "$@"`,
      '',
    ].join('\n'),
  );
  chmodSync(sandbox.agent, 0o755);
  return { release: () => writeFileSync(releaseFile, '') };
}
