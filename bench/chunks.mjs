#!/usr/bin/env node
// The client's JavaScript chunks in client/dist with their sizes, raw and gzip-compressed, and what the page
// loads at start-up (index.html's entry, the shell and the home screen) and on opening a project (the workspace
// screen), each with every chunk it imports statically. Chunks loaded with `import()` come when needed.
//
//   node bench/chunks.mjs [--dist DIR]
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { gzipSync } from 'node:zlib';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { values: options } = parseArgs({ options: { dist: { type: 'string', default: join(root, 'client', 'dist') } } });
const assets = join(options.dist, 'assets');

let names;
try {
  names = readdirSync(assets).filter((name) => name.endsWith('.js'));
} catch {
  throw new Error(`no built client in ${options.dist}: build it first with "npm run build -w client"`);
}

const chunks = new Map(
  names.map((name) => {
    const code = readFileSync(join(assets, name));
    const text = code.toString('utf8');
    // Static imports in the built code: `import{…}from"./x.js"` and bare `import"./x.js"`; not `import("./x.js")`.
    const imports = [...text.matchAll(/(?:\bfrom|\bimport)\s*["']\.\/([^"']+\.js)["']/g)].map((match) => match[1]);
    return [name, { raw: code.length, gzip: gzipSync(code, { level: 9 }).length, imports }];
  }),
);

/** The chunk and every chunk it imports statically, transitively. */
function closure(start) {
  const seen = new Set();
  const visit = (name) => {
    if (seen.has(name) || !chunks.has(name)) return;
    seen.add(name);
    for (const next of chunks.get(name).imports) visit(next);
  };
  visit(start);
  return seen;
}

const html = readFileSync(join(options.dist, 'index.html'), 'utf8');
const entry = /<script[^>]*src="\/assets\/([^"]+\.js)"/.exec(html)?.[1];
const startup = entry === undefined ? new Set() : closure(entry);
// The entry loads the rest of start-up with import(): the router and shell, then the first screen (home).
for (const prefix of ['startApp-', 'homeScreen-']) {
  const name = names.find((candidate) => candidate.startsWith(prefix));
  if (name !== undefined) for (const imported of closure(name)) startup.add(imported);
}
const workspaceEntry = names.find((name) => name.startsWith('workspaceScreen-'));
const workspace = new Set(
  [...(workspaceEntry === undefined ? [] : closure(workspaceEntry))].filter((name) => !startup.has(name)),
);

const kib = (bytes) => (bytes / 1024).toFixed(1).padStart(8);
const sum = (set, key) => [...set].reduce((total, name) => total + chunks.get(name)[key], 0);
const loadedWith = (name) => (startup.has(name) ? 'start-up' : workspace.has(name) ? 'workspace' : 'on demand');

console.log('client chunks (KiB)');
console.log(`${'chunk'.padEnd(48)}${'raw'.padStart(8)}${'gzip'.padStart(8)}  loaded`);
for (const [name, chunk] of [...chunks].sort((a, b) => b[1].gzip - a[1].gzip)) {
  console.log(`${name.padEnd(48)}${kib(chunk.raw)}${kib(chunk.gzip)}  ${loadedWith(name)}`);
}
console.log(`${'start-up, all chunks'.padEnd(48)}${kib(sum(startup, 'raw'))}${kib(sum(startup, 'gzip'))}`);
console.log(`${'opening a project, added'.padEnd(48)}${kib(sum(workspace, 'raw'))}${kib(sum(workspace, 'gzip'))}`);
