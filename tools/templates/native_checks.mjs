// Readers and consistency checks for engine project files that are written by hand: Unity's YAML scenes and
// assets with their .meta files, and Xcode's project.pbxproj. They report problems as plain sentences naming the
// file, so that a failing test says what to fix.
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { parse as parseYaml } from 'yaml';

// GUIDs that Unity or its packages own: a project refers to them without a .meta of its own.
export const UNITY_KNOWN_GUIDS = new Map([
  ['0000000000000000e000000000000000', 'built-in extra resources (primitive meshes, the legacy font)'],
  ['0000000000000000f000000000000000', 'built-in default resources'],
  ['933532a4fcc9baf4fa0491de14d08ed7', 'the Universal Render Pipeline/Lit shader'],
  ['bf2edee5c58d82540a51f03df9d42094', 'the UniversalRenderPipelineAsset script'],
  ['de640fe3d0db1804a85f9fc8f5cadab6', 'the UniversalRendererData script'],
]);

const DOCUMENT = /^--- !u!(\d+) &(-?\d+)( stripped)?$/;

// Parsed files by their text: the checks read the same scene several times, and parsing is the slow part.
const parsedTexts = new Map();

/** Splits a Unity YAML file into its documents and parses each; throws with the line on malformed input. */
export function parseUnityYaml(text) {
  if (!parsedTexts.has(text)) parsedTexts.set(text, parseUnityYamlOnce(text));
  return structuredClone(parsedTexts.get(text));
}

function parseUnityYamlOnce(text) {
  const lines = text.split('\n');
  if (lines[0] !== '%YAML 1.1' || lines[1] !== '%TAG !u! tag:unity3d.com,2011:') {
    throw new Error('does not start with the %YAML 1.1 and %TAG !u! lines');
  }
  const documents = [];
  let current = null;
  lines.slice(2).forEach((line, index) => {
    if (line.startsWith('---')) {
      const header = DOCUMENT.exec(line);
      if (!header) throw new Error(`line ${index + 3}: "${line}" is not a "--- !u!<class> &<fileID>" header`);
      current = { classId: Number(header[1]), fileId: header[2], line: index + 3, text: [] };
      documents.push(current);
    } else if (current) {
      current.text.push(line);
    } else if (line.trim() !== '') {
      throw new Error(`line ${index + 3}: content before the first document`);
    }
  });
  for (const doc of documents) {
    try {
      // Failsafe: every scalar stays text, as Unity reads it (a GUID such as 0000000000000000e000000000000000 is
      // not the number 0).
      doc.body = parseYaml(doc.text.join('\n'), { schema: 'failsafe', uniqueKeys: true });
    } catch (error) {
      throw new Error(`document &${doc.fileId} (line ${doc.line}): ${error.message.split('\n')[0]}`);
    }
    if (doc.body === null || typeof doc.body !== 'object' || Object.keys(doc.body).length !== 1) {
      throw new Error(`document &${doc.fileId} (line ${doc.line}) is not one named object`);
    }
    delete doc.text;
  }
  return { documents };
}

function* references(value) {
  if (Array.isArray(value)) {
    for (const item of value) yield* references(item);
  } else if (value !== null && typeof value === 'object') {
    if ('fileID' in value) yield value;
    for (const item of Object.values(value)) yield* references(item);
  }
}

const isYamlAsset = (dir, path) => readFileSync(join(dir, path), 'utf8').startsWith('%YAML 1.1');

/**
 * Problems of a Unity project's assets: `entries` lists Assets/ (paths relative to the project, folders marked
 * `dir`). Every asset and folder needs a .meta with a unique GUID and every .meta an asset; every YAML asset
 * (and ProjectSettings/*.asset) must parse, and each of its references must name an object of the same file,
 * a GUID of the project (a script for m_Script) or a GUID Unity owns.
 */
export function unityReferenceProblems(dir, entries) {
  const problems = [];
  const paths = new Set(entries.map((e) => e.path));
  const guids = new Map();
  for (const entry of entries) {
    if (entry.path.endsWith('.meta')) {
      if (entry.dir) continue;
      const asset = entry.path.slice(0, -'.meta'.length);
      if (!paths.has(asset)) problems.push(`${entry.path} has no asset`);
      const guid = /^guid: ([0-9a-f]{32})$/m.exec(readFileSync(join(dir, entry.path), 'utf8'))?.[1];
      if (!guid) problems.push(`${entry.path} has no 32-digit guid`);
      else if (guids.has(guid)) problems.push(`${entry.path} repeats the guid of ${guids.get(guid)}.meta`);
      else guids.set(guid, asset);
    } else if (!paths.has(entry.path + '.meta')) {
      problems.push(`${entry.path} has no .meta`);
    }
  }

  const settings = ['ProjectSettings/ProjectSettings.asset', 'ProjectSettings/EditorBuildSettings.asset',
    'ProjectSettings/GraphicsSettings.asset', 'ProjectSettings/QualitySettings.asset'].filter((p) => existsSync(join(dir, p)));
  const yamlFiles = [
    ...entries.filter((e) => !e.dir && !e.path.endsWith('.meta') && isYamlAsset(dir, e.path)).map((e) => e.path),
    ...settings,
  ];
  for (const path of yamlFiles) {
    let parsed;
    try {
      parsed = parseUnityYaml(readFileSync(join(dir, path), 'utf8'));
    } catch (error) {
      problems.push(`${path}: ${error.message}`);
      continue;
    }
    const anchors = new Set();
    for (const doc of parsed.documents) {
      if (anchors.has(doc.fileId)) problems.push(`${path}: the fileID ${doc.fileId} is used twice`);
      anchors.add(doc.fileId);
    }
    for (const doc of parsed.documents) {
      const [[type, body]] = Object.entries(doc.body);
      for (const ref of references(body)) {
        const fileId = String(ref.fileID);
        if (ref.guid === undefined) {
          if (fileId !== '0' && !anchors.has(fileId)) problems.push(`${path}: ${type} &${doc.fileId} refers to a missing &${fileId}`);
        } else if (!guids.has(ref.guid) && !UNITY_KNOWN_GUIDS.has(ref.guid)) {
          problems.push(`${path}: ${type} &${doc.fileId} refers to the unknown guid ${ref.guid}`);
        }
      }
      const script = body?.m_Script;
      if (type === 'MonoBehaviour' && script?.guid && guids.has(script.guid) && !guids.get(script.guid).endsWith('.cs')) {
        problems.push(`${path}: MonoBehaviour &${doc.fileId} names ${guids.get(script.guid)} as its script`);
      }
    }
  }
  return problems;
}

/** Parses the OpenStep property list of an Xcode project.pbxproj. */
export function parsePbxproj(text) {
  let at = 0;
  const fail = (message) => {
    const line = text.slice(0, at).split('\n').length;
    throw new Error(`project.pbxproj line ${line}: ${message}`);
  };
  const skip = () => {
    for (;;) {
      while (at < text.length && /\s/.test(text[at])) at++;
      if (text.startsWith('//', at)) {
        at = text.indexOf('\n', at);
        if (at < 0) at = text.length;
      } else if (text.startsWith('/*', at)) {
        const end = text.indexOf('*/', at + 2);
        if (end < 0) fail('unterminated comment');
        at = end + 2;
      } else {
        return;
      }
    }
  };
  const expect = (char) => {
    skip();
    if (text[at] !== char) fail(`expected "${char}", found "${text.slice(at, at + 20)}"`);
    at++;
  };
  const value = () => {
    skip();
    const c = text[at];
    if (c === '{') {
      at++;
      const dict = {};
      for (;;) {
        skip();
        if (text[at] === '}') {
          at++;
          return dict;
        }
        const key = value();
        if (typeof key !== 'string') fail('a key must be a string');
        if (key in dict) fail(`the key ${key} is repeated`);
        expect('=');
        dict[key] = value();
        expect(';');
      }
    }
    if (c === '(') {
      at++;
      const list = [];
      for (;;) {
        skip();
        if (text[at] === ')') {
          at++;
          return list;
        }
        list.push(value());
        skip();
        if (text[at] === ',') at++;
        else if (text[at] !== ')') fail('expected "," or ")" in a list');
      }
    }
    if (c === '"') {
      let out = '';
      at++;
      while (at < text.length && text[at] !== '"') {
        if (text[at] === '\\') {
          at++;
          out += { n: '\n', t: '\t', '"': '"', '\\': '\\' }[text[at]] ?? text[at];
        } else {
          out += text[at];
        }
        at++;
      }
      if (at >= text.length) fail('unterminated string');
      at++;
      return out;
    }
    const bare = /^[A-Za-z0-9_$./:+-]+/.exec(text.slice(at));
    if (!bare) fail(`unexpected "${text.slice(at, at + 20)}"`);
    at += bare[0].length;
    return bare[0];
  };
  const root = value();
  skip();
  if (at !== text.length) fail('content after the closing brace');
  return root;
}

const OBJECT_ID = /^[0-9A-F]{24}$/;

/** Problems of a parsed pbxproj whose project folder is `dir`: undefined ids, files it names that do not exist. */
export function pbxprojProblems(pbx, dir) {
  const problems = [];
  const objects = pbx.objects ?? {};
  if (!objects[pbx.rootObject]) problems.push(`the rootObject ${pbx.rootObject} is not defined`);
  const visit = (value, where) => {
    if (typeof value === 'string') {
      if (OBJECT_ID.test(value) && !objects[value]) problems.push(`${where} refers to the undefined object ${value}`);
    } else if (Array.isArray(value)) {
      value.forEach((v) => visit(v, where));
    } else if (value && typeof value === 'object') {
      for (const [k, v] of Object.entries(value)) visit(v, `${where}.${k}`);
    }
  };
  for (const [id, object] of Object.entries(objects)) {
    if (!OBJECT_ID.test(id)) problems.push(`the object id ${id} is not 24 hexadecimal digits`);
    if (!object.isa) problems.push(`the object ${id} has no isa`);
    visit(object, `${id} (${object.isa})`);
  }

  // Where each file lies: a <group> path is relative to the folder of the group that holds it.
  const parent = new Map();
  for (const [id, object] of Object.entries(objects)) {
    for (const child of object.children ?? []) parent.set(child, id);
  }
  const folderOf = (id, seen = new Set()) => {
    if (seen.has(id)) return null;
    seen.add(id);
    const object = objects[id];
    if (!object) return null;
    const own = object.path ?? '';
    if (object.sourceTree === 'SOURCE_ROOT' || !parent.has(id)) return own;
    if (object.sourceTree !== '<group>') return null;
    const up = folderOf(parent.get(id), seen);
    return up === null ? null : join(up, own);
  };
  for (const [id, object] of Object.entries(objects)) {
    if (object.isa !== 'PBXFileReference' || !['<group>', 'SOURCE_ROOT'].includes(object.sourceTree)) continue;
    if (!parent.has(id)) {
      problems.push(`the file ${object.path} (${id}) is in no group`);
      continue;
    }
    const path = folderOf(id);
    if (path === null) problems.push(`the file ${object.path} (${id}) has no resolvable place`);
    else if (!existsSync(join(dir, path))) problems.push(`the file ${path} (${id}) does not exist`);
  }
  return problems;
}

/** The C# and Swift parsers, from the WebAssembly grammars in node_modules (no network, no native build). */
export async function loadParsers(root) {
  const require = createRequire(join(root, 'package.json'));
  const { Parser, Language } = await import(require.resolve('web-tree-sitter'));
  await Parser.init();
  const grammars = join(require.resolve('tree-sitter-wasms/package.json'), '..', 'out');
  const make = async (name) => {
    const parser = new Parser();
    parser.setLanguage(await Language.load(join(grammars, `tree-sitter-${name}.wasm`)));
    return parser;
  };
  return { csharp: await make('c_sharp'), swift: await make('swift') };
}
