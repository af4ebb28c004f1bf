import { ESLint } from 'eslint';
import { beforeAll, describe, expect, it } from 'vitest';

// The import boundaries between the client's folders are ESLint rules; this shows that they reject what the
// layering forbids and allow what it allows, on imports of files that exist.
const thisFile = decodeURIComponent(import.meta.url.replace(/^file:\/\//, ''));
const repoRoot = thisFile.slice(0, thisFile.lastIndexOf('/client/') + 1);
let eslint: ESLint;

beforeAll(() => {
  eslint = new ESLint({ cwd: repoRoot });
});

async function findings(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: `${repoRoot}client/${file}` });
  return (result?.messages ?? []).map((message) => message.ruleId ?? message.message);
}

describe('import boundaries between the client folders', () => {
  it.each([
    // file, import, allowed
    ['core/probe.ts', '../home', false],
    ['core/probe.ts', '../workspace/workspaceScreen', false],
    ['core/probe.ts', '../app/routes', false],
    ['core/shell/probe.ts', '../../settings/settingsScreen', false],
    ['core/probe.ts', './settings/aiAccounts', true],
    ['home/probe.ts', '../core/settings/aiAccounts', true],
    ['workspace/probe.ts', '../home', true],
    ['workspace/probe.ts', '../home/forkWatcher', false],
    ['workspace/run/probe.ts', '../../home/projectList', false],
    ['home/probe.ts', '../workspace/workspaceState', false],
    ['settings/probe.ts', '../home/homeScreen', false],
    ['home/probe.ts', '../app/routes', false],
    ['home/probe.test.ts', '../app/testing/renderApp', true],
    ['core/probe.test.ts', '../app/testing/renderApp', true],
    ['core/probe.test.ts', '../app/routes', false],
    ['app/probe.ts', '../workspace/workspaceScreen', true],
    ['workspace/probe.ts', '../browser/devClient', false],
  ])('%s importing %s: allowed %s', async (file, from, allowed) => {
    const found = await findings(file, `import * as imported from '${from}';\nexport const probe = imported;\n`);
    expect(found).toEqual(allowed ? [] : ['import-x/no-restricted-paths']);
  });
});

describe('query keys', () => {
  it.each([
    ['client.fetchQuery({ queryKey: ["projects"], queryFn })', false],
    ['client.fetchQuery({ queryKey: ["projects"] as const, queryFn })', false],
    ['client.setQueryData(["health"], {})', false],
    ['client.fetchQuery({ queryKey: agentKeys.projects(), queryFn })', true],
    ['client.setQueryData(agentKeys.health(), [])', true],
  ])('%s: allowed %s', async (call, allowed) => {
    const code = `declare const client: any, queryFn: any, agentKeys: any;\n${call};\n`;
    expect(await findings('home/probe.ts', code)).toEqual(allowed ? [] : ['no-restricted-syntax']);
  });
});

describe('hooks', () => {
  it('rejects a hook called under a condition and an effect that misses what it reads', async () => {
    const code = [
      "import { useEffect, useState } from 'react';",
      'export function Probe({ on, n }: { on: boolean; n: number }) {',
      '  if (on) useState(0);',
      '  useEffect(() => console.log(n), []);',
      '  return null;',
      '}',
    ].join('\n');
    expect(await findings('workspace/probe.tsx', code)).toEqual([
      'react-hooks/rules-of-hooks',
      'react-hooks/exhaustive-deps',
    ]);
  });
});
