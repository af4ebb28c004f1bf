// Structural checks of the native engine templates (Unity, Unreal, visionOS). No engine runs on this machine, so
// each project is checked the way its engine would read it: manifests and project files parse, every asset
// reference resolves, the scripts parse, and the hooks that the agent service calls exist with their exact names.
//
// Run: node --test tools/templates/native_templates.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, relative } from 'node:path';
import { describe, it, before } from 'node:test';
import { fileURLToPath } from 'node:url';

import { parsePbxproj, parseUnityYaml, pbxprojProblems, unityReferenceProblems, loadParsers } from './native_checks.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const TEMPLATES = join(ROOT, 'templates');

const NATIVE = [
  { id: 'unity-androidxr-developer', kind: 'unity', vendorPackages: ['com.unity.xr.androidxr-openxr'] },
  { id: 'unity-quest-developer', kind: 'unity', vendorPackages: ['com.unity.xr.meta-openxr'] },
  { id: 'unity-xreal-developer', kind: 'unity', vendorPackages: ['com.unity.xr.androidxr-openxr'] },
  { id: 'unreal-xr-developer', kind: 'unreal' },
  { id: 'visionos-developer', kind: 'visionos' },
];

// Folders an engine makes while working on a project; a template never carries them.
const GENERATED = new Set([
  'Library', 'Temp', 'Logs', 'UserSettings', 'Builds', 'Intermediate', 'Saved', 'DerivedDataCache', 'Binaries',
  'xcuserdata', 'DerivedData', 'node_modules', '.vs', '.idea',
]);

function walk(dir, base = dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) {
      out.push({ path: relative(base, full), dir: true }, ...walk(full, base));
    } else {
      out.push({ path: relative(base, full), dir: false });
    }
  }
  return out;
}

const read = (...parts) => readFileSync(join(...parts), 'utf8');
const readJson = (...parts) => JSON.parse(read(...parts));

let parsers;
before(async () => {
  parsers = await loadParsers(ROOT);
});

function syntaxErrors(parser, source) {
  const tree = parser.parse(source);
  const errors = [];
  const visit = (node) => {
    if (node.isError || node.isMissing) {
      errors.push(`line ${node.startPosition.row + 1}: ${node.isMissing ? 'missing ' + node.type : node.text.slice(0, 60)}`);
      return;
    }
    if (!node.hasError) return;
    for (const child of node.children) visit(child);
  };
  visit(tree.rootNode);
  return { tree, errors };
}

describe('every native template', () => {
  const catalogue = readJson(TEMPLATES, 'catalogue.json').templates.map((t) => t.id);
  for (const t of NATIVE) {
    it(`${t.id}: listed, documented, with 2–4 skills and nothing an engine generates`, () => {
      const dir = join(TEMPLATES, t.id);
      assert.ok(catalogue.includes(t.id), 'templates/catalogue.json lists it');
      assert.ok(existsSync(dir), 'the template folder exists');
      assert.ok(!existsSync(join(dir, 'package.json')), 'a native template has no package.json (the web checks skip it)');
      assert.ok(read(dir, 'README.md').trim().length > 400, 'README.md says what the project is');

      const skills = readdirSync(join(dir, '.tessary', 'skills'));
      assert.ok(skills.length >= 2 && skills.length <= 4, `2–4 skills, found ${skills.length}`);
      for (const skill of skills) {
        const text = read(dir, '.tessary', 'skills', skill, 'SKILL.md');
        const front = /^---\nname: (.+)\ndescription: (.+)\n---\n/.exec(text);
        assert.ok(front, `${skill}/SKILL.md starts with name and description front matter`);
        assert.equal(front[1], skill, `${skill}/SKILL.md names its folder`);
        assert.ok(front[2].trim().length > 20, `${skill}/SKILL.md says when to use it`);
        assert.match(text, /```/, `${skill}/SKILL.md shows a short example`);
      }

      const generated = walk(dir).filter((e) => e.dir && GENERATED.has(basename(e.path)));
      assert.deepEqual(generated.map((e) => e.path), [], 'no engine-generated folders');
    });
  }
});

describe('Unity templates', () => {
  for (const t of NATIVE.filter((n) => n.kind === 'unity')) {
    const dir = join(TEMPLATES, t.id);

    it(`${t.id}: packages, editor version and build settings`, () => {
      const manifest = readJson(dir, 'Packages', 'manifest.json');
      for (const name of [
        'com.unity.xr.openxr',
        'com.unity.xr.interaction.toolkit',
        'com.unity.xr.hands',
        'com.unity.xr.arfoundation',
        'com.unity.render-pipelines.universal',
        ...t.vendorPackages,
        // Engine modules the project's own scripts use: EncodeToPNG, TextMesh, Rigidbody, AudioListener.
        'com.unity.modules.imageconversion',
        'com.unity.modules.textrendering',
        'com.unity.modules.physics',
        'com.unity.modules.audio',
      ]) {
        assert.match(manifest.dependencies[name] ?? '', /^\d+\.\d+\.\d+/, `manifest.json depends on ${name} at a version`);
      }
      assert.match(read(dir, 'ProjectSettings', 'ProjectVersion.txt'), /^m_EditorVersion: 6000\.\d+\.\d+f\d+$/m);

      const player = read(dir, 'ProjectSettings', 'ProjectSettings.asset');
      assert.match(player, /^ {4}Android: [a-z][a-z0-9_]*(\.[a-z][a-z0-9_]*)+$/m, 'an Android package name');
      assert.match(player, /^ {2}AndroidMinSdkVersion: (2[4-9]|3\d)$/m, 'a minimum Android API level');
      assert.match(player, /^ {2}scriptingBackend:\n {4}Android: 1$/m, 'IL2CPP on Android');
      assert.match(player, /^ {2}AndroidTargetArchitectures: 2$/m, 'ARM64');

      const build = parseUnityYaml(read(dir, 'ProjectSettings', 'EditorBuildSettings.asset'));
      const scenes = build.documents[0].body.EditorBuildSettings.m_Scenes;
      assert.ok(scenes.length >= 1, 'the build lists a scene');
      for (const scene of scenes) {
        assert.ok(existsSync(join(dir, scene.path)), `${scene.path} exists`);
        assert.match(read(dir, scene.path + '.meta'), new RegExp(`^guid: ${scene.guid}$`, 'm'), `${scene.path}'s GUID`);
      }
    });

    it(`${t.id}: every asset has its .meta, and every reference resolves`, () => {
      const problems = unityReferenceProblems(dir, walk(join(dir, 'Assets')).map((e) => ({ ...e, path: join('Assets', e.path) })));
      assert.deepEqual(problems, []);
    });

    it(`${t.id}: C# parses, MonoBehaviours are named like their files, scene fields exist`, () => {
      const scripts = walk(join(dir, 'Assets')).filter((e) => e.path.endsWith('.cs'));
      assert.ok(scripts.length >= 5, 'scripts for the rig, interactions, passthrough and the game');
      const publicFields = new Map();
      for (const { path } of scripts) {
        const { tree, errors } = syntaxErrors(parsers.csharp, read(dir, 'Assets', path));
        assert.deepEqual(errors, [], `${path} parses`);
        const classes = tree.rootNode.descendantsOfType('class_declaration');
        const names = classes.map((c) => c.childForFieldName('name').text);
        assert.ok(names.includes(basename(path, '.cs')), `${path} declares the class ${basename(path, '.cs')}`);
        const own = classes.find((c) => c.childForFieldName('name').text === basename(path, '.cs'));
        const fields = own
          .descendantsOfType('field_declaration')
          .filter((f) => f.children.some((c) => c.type === 'modifier' && c.text === 'public'))
          .flatMap((f) => f.descendantsOfType('variable_declarator').map((v) => (v.childForFieldName('name') ?? v.firstChild).text));
        publicFields.set(read(dir, 'Assets', path + '.meta').match(/^guid: (\w+)$/m)[1], { path, fields });
      }

      // A scene value for a field the script does not have is dropped silently by Unity: catch the typo here.
      const scene = parseUnityYaml(read(dir, 'Assets', 'Scenes', 'Main.unity'));
      for (const doc of scene.documents.filter((d) => d.classId === 114)) {
        const body = doc.body.MonoBehaviour;
        const script = publicFields.get(body.m_Script.guid);
        assert.ok(script, `MonoBehaviour &${doc.fileId} uses a script of this project`);
        const serialised = Object.keys(body).filter((k) => !k.startsWith('m_'));
        for (const key of serialised) {
          assert.ok(script.fields.includes(key), `${script.path} has a public field "${key}" set in the scene`);
        }
      }
    });

    it(`${t.id}: TessaryTools hooks the agent service calls`, () => {
      const source = read(dir, 'Assets', 'Editor', 'TessaryTools.cs');
      const { tree } = syntaxErrors(parsers.csharp, source);
      const namespace = tree.rootNode
        .descendantsOfType(['namespace_declaration', 'file_scoped_namespace_declaration'])
        .find((n) => n.childForFieldName('name').text === 'Tessary.EditorTools');
      assert.ok(namespace, 'namespace Tessary.EditorTools');
      const cls = namespace.descendantsOfType('class_declaration').find((c) => c.childForFieldName('name').text === 'TessaryTools');
      assert.ok(cls, 'class TessaryTools');
      const modifiers = (node) => node.children.filter((c) => c.type === 'modifier').map((c) => c.text).sort();
      assert.deepEqual(modifiers(cls), ['public', 'static']);
      for (const method of ['CaptureFrame', 'BuildAndroid']) {
        const m = cls.descendantsOfType('method_declaration').find((d) => d.childForFieldName('name').text === method);
        assert.ok(m, `method ${method}`);
        assert.deepEqual(modifiers(m), ['public', 'static'], `${method} is public static`);
        assert.equal(m.childForFieldName('returns')?.text ?? m.childForFieldName('type')?.text, 'void');
        assert.equal(m.childForFieldName('parameters').text, '()', `${method} takes no parameters`);
      }
      for (const text of ['"-tessaryOutput"', '"-tessaryCheck"', 'GetCommandLineArgs', 'EditorApplication.Exit', '"ok: "', '"failed: "']) {
        assert.ok(source.includes(text), `TessaryTools.cs uses ${text}`);
      }
    });
  }
});

describe('Unreal template', () => {
  const dir = join(TEMPLATES, 'unreal-xr-developer');

  it('one .uproject with the engine version and the plugins the level script and XR need', () => {
    const projects = readdirSync(dir).filter((n) => n.endsWith('.uproject'));
    assert.equal(projects.length, 1, 'exactly one .uproject at the root');
    const project = readJson(dir, projects[0]);
    assert.equal(project.FileVersion, 3);
    assert.match(project.EngineAssociation, /^5\.\d+$/);
    const plugins = new Map(project.Plugins.map((p) => [p.Name, p.Enabled]));
    for (const name of ['OpenXR', 'PythonScriptPlugin', 'EditorScriptingUtilities']) {
      assert.equal(plugins.get(name), true, `${name} is enabled`);
    }
  });

  it('Config files are well-formed and set up the level, Lumen and input', () => {
    const sections = {};
    for (const file of ['DefaultEngine.ini', 'DefaultGame.ini', 'DefaultInput.ini']) {
      let section = null;
      read(dir, 'Config', file).split('\n').forEach((line, i) => {
        if (line.trim() === '' || line.startsWith(';')) return;
        const header = /^\[([^\]]+)\]$/.exec(line);
        if (header) {
          section = header[1];
          sections[section] = sections[section] ?? [];
          return;
        }
        assert.ok(section, `${file}:${i + 1} is inside a section`);
        assert.match(line, /^[+\-.!]?[A-Za-z_][\w.]*(\[\d+\])?=/, `${file}:${i + 1} is key=value`);
        sections[section].push(line);
      });
    }
    const engine = (section, key) => (sections[section] ?? []).find((l) => l.startsWith(key + '='))?.slice(key.length + 1);
    assert.equal(engine('/Script/EngineSettings.GameMapsSettings', 'GameDefaultMap'), '/Game/Maps/Main.Main');
    assert.equal(engine('/Script/EngineSettings.GameMapsSettings', 'EditorStartupMap'), '/Game/Maps/Main.Main');
    assert.equal(engine('/Script/Engine.RendererSettings', 'r.DynamicGlobalIlluminationMethod'), '1', 'Lumen');
    assert.equal(engine('/Script/Engine.RendererSettings', 'vr.InstancedStereo'), 'True');
  });

  it('the Python scripts compile and do what the service runs them for', () => {
    // compile() without writing a .pyc next to the template; one interpreter for both scripts.
    const scripts = ['build_level.py', 'capture.py'].map((script) => join(dir, 'Content', 'Python', script));
    execFileSync('python3', ['-c', 'import sys\nfor f in sys.argv[1:]: compile(open(f).read(), f, "exec")', ...scripts]);
    const build = read(dir, 'Content', 'Python', 'build_level.py');
    assert.match(build, /["']\/Game\/Maps\/Main["']/, 'build_level.py saves /Game/Maps/Main');
    assert.match(build, /PlayerStart/);
    assert.match(build, /save_current_level|save_map|save_level/);
    const capture = read(dir, 'Content', 'Python', 'capture.py');
    assert.match(capture, /--output/);
    assert.match(capture, /HighResShot|take_high_res_screenshot|AutomationLibrary/);
  });
});

describe('visionOS template', () => {
  const dir = join(TEMPLATES, 'visionos-developer');

  it('project.pbxproj is consistent: every object id is defined, every file it names exists', () => {
    const projects = readdirSync(dir).filter((n) => n.endsWith('.xcodeproj'));
    assert.equal(projects.length, 1, 'exactly one .xcodeproj');
    const pbx = parsePbxproj(read(dir, projects[0], 'project.pbxproj'));
    assert.deepEqual(pbxprojProblems(pbx, dir), []);

    const targets = Object.values(pbx.objects).filter((o) => o.isa === 'PBXNativeTarget');
    assert.equal(targets.length, 1);

    // A Swift file that is not in the Sources phase is silently not compiled.
    const compiled = targets[0].buildPhases
      .map((id) => pbx.objects[id])
      .filter((phase) => phase.isa === 'PBXSourcesBuildPhase')
      .flatMap((phase) => phase.files.map((id) => basename(pbx.objects[pbx.objects[id].fileRef].path)));
    const onDisk = walk(dir).filter((e) => e.path.endsWith('.swift')).map((e) => basename(e.path));
    assert.deepEqual([...compiled].sort(), onDisk.sort(), 'every Swift file is compiled, once');
    assert.equal(targets[0].productType, 'com.apple.product-type.application');
    const configs = Object.values(pbx.objects).filter((o) => o.isa === 'XCBuildConfiguration');
    assert.ok(configs.length >= 2, 'Debug and Release');
    for (const c of configs) assert.equal(c.buildSettings.SDKROOT ?? 'xros', 'xros', `${c.name} builds for visionOS`);
    const infoPlist = configs.map((c) => c.buildSettings.INFOPLIST_FILE).find(Boolean);
    assert.ok(infoPlist && existsSync(join(dir, infoPlist)), 'INFOPLIST_FILE names a file');
    const plist = read(dir, infoPlist);
    for (const key of ['UIApplicationSceneManifest', 'UIApplicationPreferredDefaultSceneSessionRole', 'UISceneConfigurations']) {
      assert.ok(plist.includes(`<key>${key}</key>`), `Info.plist has ${key}`);
    }

    // The shared scheme is what xcodebuild -scheme builds: it must name the target.
    const schemes = join(dir, projects[0], 'xcshareddata', 'xcschemes');
    for (const scheme of readdirSync(schemes)) {
      const ids = [...read(schemes, scheme).matchAll(/BlueprintIdentifier = "(\w+)"/g)].map((m) => m[1]);
      assert.ok(ids.length > 0, `${scheme} builds something`);
      for (const id of ids) assert.equal(pbx.objects[id]?.isa, 'PBXNativeTarget', `${scheme} names the target ${id}`);
    }
  });

  it('Swift sources parse; the app has a window and an immersive space with RealityKit content', () => {
    const sources = walk(dir).filter((e) => e.path.endsWith('.swift'));
    assert.ok(sources.length >= 3);
    let all = '';
    for (const { path } of sources) {
      const source = read(dir, path);
      const { errors } = syntaxErrors(parsers.swift, source);
      assert.deepEqual(errors, [], `${path} parses`);
      all += source;
    }
    for (const text of ['@main', 'WindowGroup', 'ImmersiveSpace', 'RealityView', 'import RealityKit', 'openImmersiveSpace']) {
      assert.ok(all.includes(text), `the sources use ${text}`);
    }
  });
});

// The checks above pass on good projects; these show that they fail on the faults they are there for.
describe('the checks find the faults they look for', () => {
  const unityFaults = [
    {
      fault: 'a script without its .meta',
      change: (dir) => rmSync(join(dir, 'Assets/Scripts/Grabbable.cs.meta')),
      finds: [/Assets\/Scripts\/Grabbable\.cs has no \.meta/, /Main\.unity: MonoBehaviour &\d+ refers to the unknown guid/],
    },
    {
      fault: 'a .meta left behind by a deleted asset',
      change: (dir) => rmSync(join(dir, 'Assets/Materials/Blue.mat')),
      finds: [/Assets\/Materials\/Blue\.mat\.meta has no asset/],
    },
    {
      fault: 'a copied GUID',
      change: (dir) => copyFileSync(join(dir, 'Assets/Materials/Red.mat.meta'), join(dir, 'Assets/Materials/Blue.mat.meta')),
      finds: [/(Blue|Red)\.mat\.meta repeats the guid of Assets\/Materials\/(Red|Blue)\.mat\.meta/],
    },
    {
      fault: 'a parent that is not in the scene',
      change: (dir) => edit(dir, 'Assets/Scenes/Main.unity', (t) => t.replace(/m_Father: \{fileID: \d+\}/, 'm_Father: {fileID: 99999}')),
      finds: [/Main\.unity: Transform &\d+ refers to a missing &99999/],
    },
    {
      fault: 'two documents with one fileID',
      change: (dir) => edit(dir, 'Assets/Scenes/Main.unity', (t) => t.replace('--- !u!4 &', '--- !u!4 &101\n--- !u!4 &')),
      finds: [/Main\.unity: the fileID 101 is used twice|Main\.unity: document &101/],
    },
    {
      fault: 'a malformed document header',
      change: (dir) => edit(dir, 'Assets/Materials/Red.mat', (t) => t.replace('--- !u!21 &2100000', '--- !u!Material &2100000')),
      finds: [/Red\.mat: line 3: .* is not a "--- !u!<class> &<fileID>" header/],
    },
    {
      fault: 'a material as a MonoBehaviour\'s script',
      change: (dir) => {
        const material = /^guid: (\w+)$/m.exec(readFileSync(join(dir, 'Assets/Materials/Red.mat.meta'), 'utf8'))[1];
        edit(dir, 'Assets/Scenes/Main.unity', (t) => t.replace(/m_Script: \{fileID: 11500000, guid: \w+/, `m_Script: {fileID: 11500000, guid: ${material}`));
      },
      finds: [/MonoBehaviour &\d+ names Assets\/Materials\/Red\.mat as its script/],
    },
  ];
  for (const { fault, change, finds } of unityFaults) {
    it(`Unity: ${fault}`, (t) => {
      const dir = mkdtempSync(join(tmpdir(), 'tessary-native-'));
      t.after(() => rmSync(dir, { recursive: true, force: true }));
      cpSync(join(TEMPLATES, 'unity-quest-developer', 'Assets'), join(dir, 'Assets'), { recursive: true });
      change(dir);
      const problems = unityReferenceProblems(dir, walk(join(dir, 'Assets')).map((e) => ({ ...e, path: join('Assets', e.path) })));
      for (const pattern of finds) assert.ok(problems.some((p) => pattern.test(p)), `${pattern} in ${JSON.stringify(problems)}`);
    });
  }

  const pbx = `// !$*UTF8*$!
{ archiveVersion = 1; objects = {
  AAAAAAAAAAAAAAAAAAAAAAA1 /* Project */ = { isa = PBXProject; mainGroup = AAAAAAAAAAAAAAAAAAAAAAA2; };
  AAAAAAAAAAAAAAAAAAAAAAA2 = { isa = PBXGroup; children = ( AAAAAAAAAAAAAAAAAAAAAAA3, ); sourceTree = "<group>"; };
  AAAAAAAAAAAAAAAAAAAAAAA3 = { isa = PBXGroup; children = ( AAAAAAAAAAAAAAAAAAAAAAA4, ); path = App; sourceTree = "<group>"; };
  AAAAAAAAAAAAAAAAAAAAAAA4 = { isa = PBXFileReference; path = "App.swift"; sourceTree = "<group>"; };
  AAAAAAAAAAAAAAAAAAAAAAA5 = { isa = PBXBuildFile; fileRef = AAAAAAAAAAAAAAAAAAAAAAA4; };
}; rootObject = AAAAAAAAAAAAAAAAAAAAAAA1; }
`;
  const pbxFaults = [
    { fault: 'none', text: pbx, finds: [] },
    {
      fault: 'a build file of an undefined file reference',
      text: pbx.replace('fileRef = AAAAAAAAAAAAAAAAAAAAAAA4', 'fileRef = AAAAAAAAAAAAAAAAAAAAAAA9'),
      finds: [/AAAAAAAAAAAAAAAAAAAAAAA5 \(PBXBuildFile\)\.fileRef refers to the undefined object AAAAAAAAAAAAAAAAAAAAAAA9/],
    },
    {
      fault: 'a file outside its group\'s folder',
      text: pbx.replace('path = App;', 'path = Sources;'),
      finds: [/the file Sources\/App\.swift \(AAAAAAAAAAAAAAAAAAAAAAA4\) does not exist/],
    },
    {
      fault: 'a file in no group',
      text: pbx.replace('children = ( AAAAAAAAAAAAAAAAAAAAAAA4, );', 'children = ( );'),
      finds: [/the file App\.swift \(AAAAAAAAAAAAAAAAAAAAAAA4\) is in no group/],
    },
  ];
  for (const { fault, text, finds } of pbxFaults) {
    it(`pbxproj: ${fault}`, (t) => {
      const dir = mkdtempSync(join(tmpdir(), 'tessary-pbx-'));
      t.after(() => rmSync(dir, { recursive: true, force: true }));
      mkdirSync(join(dir, 'App'));
      writeFileSync(join(dir, 'App', 'App.swift'), '');
      const problems = pbxprojProblems(parsePbxproj(text), dir);
      if (finds.length === 0) assert.deepEqual(problems, []);
      for (const pattern of finds) assert.ok(problems.some((p) => pattern.test(p)), `${pattern} in ${JSON.stringify(problems)}`);
    });
  }

  it('pbxproj: unbalanced text is refused with its line', () => {
    assert.throws(() => parsePbxproj(pbx.replace('children = ( AAAAAAAAAAAAAAAAAAAAAAA3, );', 'children = ( AAAAAAAAAAAAAAAAAAAAAAA3, ;')), /line 4/);
  });

  it('C# and Swift with a syntax error are reported', () => {
    assert.notDeepEqual(syntaxErrors(parsers.csharp, 'public class A { void B() { if (x { } }').errors, []);
    assert.notDeepEqual(syntaxErrors(parsers.swift, 'struct A { func b() { let x = ( } }').errors, []);
    assert.deepEqual(syntaxErrors(parsers.swift, 'struct A { func b() -> Int { return 1 } }').errors, []);
  });
});

function edit(dir, path, change) {
  writeFileSync(join(dir, path), change(readFileSync(join(dir, path), 'utf8')));
}
