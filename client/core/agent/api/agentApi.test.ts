import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../../testing/fakeHost';
import { stubFetch, type SentRequest } from '../../testing/stubFetch';

const AGENT = { port: 4321, token: 'ab'.repeat(32) };
const ORIGIN = `http://127.0.0.1:${AGENT.port}`;

async function connectedApi() {
  vi.resetModules();
  installFakeHost();
  const { agentConnection } = await import('../agentConnection');
  const { successNotice } = await import('../successNotice');
  const { agentApi } = await import('./agentApi');
  agentConnection.announce(AGENT);
  return { agentApi, successNotice };
}

type Api = Awaited<ReturnType<typeof connectedApi>>['agentApi'];
type Row = [name: string, call: (api: Api) => Promise<unknown>, method: string, path: string, body?: unknown];

const creds = { accessToken: 'at-1' };

// Every operation with its exact request. A body of undefined means no body at all.
const operations: Row[] = [
  ['health', (a) => a.health(), 'GET', '/health'],
  ['telemetry', (a) => a.telemetry(false), 'PUT', '/telemetry', { on: false }],
  ['hostedAgent', (a) => a.hostedAgent(), 'GET', '/models/tessary'],
  ['toolchains', (a) => a.toolchains(), 'GET', '/toolchains'],
  ['installUnrealCpp', (a) => a.installUnrealCpp(), 'POST', '/toolchains/unreal-cpp/install'],
  ['headsetDevices', (a) => a.headsetDevices(), 'GET', '/headset/devices'],
  ['systemOneTest', (a) => a.systemOneTest({ id: 'vur' }), 'POST', '/system-one/test', { mode: 'assist', providers: [{ id: 'vur' }] }],
  ['usage', (a) => a.usage('p 1'), 'GET', '/usage?projectId=p%201'],
  ['publish', (a) => a.publish('p1', { title: 'Cube' }), 'POST', '/projects/p1/publish', { title: 'Cube' }],
  ['fork', (a) => a.fork('ab12cd34', 'at-1'), 'POST', '/projects/fork', { appId: 'ab12cd34', accessToken: 'at-1' }],
  ['engines', (a) => a.engines(true), 'GET', '/engines?refresh=1'],
  ['models', (a) => a.models('routstr', true, 'https://node.example/v1 x'), 'GET', '/models/routstr?refresh=1&node=https%3A%2F%2Fnode.example%2Fv1+x'],
  ['payments', (a) => a.payments(7), 'GET', '/payments?days=7'],

  ['projects.list', (a) => a.projects.list(), 'GET', '/projects'],
  ['projects.get', (a) => a.projects.get('p1'), 'GET', '/projects/p1'],
  ['projects.create', (a) => a.projects.create('Cube', 'webxr-three'), 'POST', '/projects', { name: 'Cube', template: 'webxr-three' }],
  ['projects.remove', (a) => a.projects.remove('p1'), 'DELETE', '/projects/p1'],
  ['projects.reinstall', (a) => a.projects.reinstall('p1'), 'POST', '/projects/p1/install'],
  ['projects.files', (a) => a.projects.files('p1'), 'GET', '/projects/p1/files'],
  ['projects.readFile', (a) => a.projects.readFile('p1', 'src/App one.tsx'), 'GET', '/projects/p1/file?path=src%2FApp%20one.tsx'],
  ['projects.writeFile', (a) => a.projects.writeFile('p1', 'src/App.tsx', 'x'), 'PUT', '/projects/p1/file', { path: 'src/App.tsx', content: 'x' }],
  ['projects.startPreview', (a) => a.projects.startPreview('p1'), 'POST', '/projects/p1/preview'],
  ['projects.stopPreview', (a) => a.projects.stopPreview('p1'), 'DELETE', '/projects/p1/preview'],
  ['projects.openEditor', (a) => a.projects.openEditor('p1'), 'POST', '/projects/p1/open-editor'],
  ['projects.build', (a) => a.projects.build('p1', true), 'POST', '/projects/p1/build', { install: true }],
  ['projects.buildStatus', (a) => a.projects.buildStatus('p1'), 'GET', '/projects/p1/build'],
  ['projects.capture', (a) => a.projects.capture('p1'), 'POST', '/projects/p1/capture'],
  ['projects.fanout', (a) => a.projects.fanout('p1', { prompt: 'go', arms: [] }), 'POST', '/projects/p1/fanout', { prompt: 'go', arms: [] }],
  ['projects.arms', (a) => a.projects.arms('p1'), 'GET', '/projects/p1/arms'],
  ['projects.adoptArm', (a) => a.projects.adoptArm('p1', 'arm2'), 'POST', '/projects/p1/arms/arm2/adopt'],
  ['projects.discardArm', (a) => a.projects.discardArm('p1', 'arm2'), 'DELETE', '/projects/p1/arms/arm2'],
  ['projects.headset', (a) => a.projects.headset('p1'), 'GET', '/projects/p1/headset'],
  ['projects.shareLan', (a) => a.projects.shareLan('p1'), 'POST', '/projects/p1/headset/lan'],
  ['projects.stopLan', (a) => a.projects.stopLan('p1'), 'DELETE', '/projects/p1/headset/lan'],
  ['projects.openUsb', (a) => a.projects.openUsb('p1', '1WMHH8'), 'POST', '/projects/p1/headset/usb', { serial: '1WMHH8' }],
  ['projects.stopUsb', (a) => a.projects.stopUsb('p1'), 'DELETE', '/projects/p1/headset/usb'],
  ['projects.history', (a) => a.projects.history('p1'), 'GET', '/projects/p1/history?limit=50'],
  ['projects.historyChanges', (a) => a.projects.historyChanges('p1', 'abc1234'), 'GET', '/projects/p1/history/abc1234'],
  ['projects.restore', (a) => a.projects.restore('p1', 'abc1234'), 'POST', '/projects/p1/history/abc1234/restore'],

  ['assets.list', (a) => a.assets.list('p1'), 'GET', '/projects/p1/assets'],
  ['assets.raw', (a) => a.assets.raw('p1', 'public/a b.glb'), 'GET', '/projects/p1/raw?path=public%2Fa%20b.glb'],
  ['assets.add', (a) => a.assets.add('p1', '/tmp/chair.glb'), 'POST', '/projects/p1/assets', { path: '/tmp/chair.glb' }],
  ['captures.list', (a) => a.captures.list('p1'), 'GET', '/projects/p1/captures'],
  ['captures.save', (a) => a.captures.save('p1', 'data:image/jpeg;base64,AA'), 'POST', '/projects/p1/captures', { jpeg: 'data:image/jpeg;base64,AA' }],
  ['captures.image', (a) => a.captures.image('p1', 'shot-1.jpg'), 'GET', '/projects/p1/captures/shot-1.jpg'],
  ['captures.remove', (a) => a.captures.remove('p1', 'shot-1.jpg'), 'DELETE', '/projects/p1/captures/shot-1.jpg'],
  ['captures.cover', (a) => a.captures.cover('p1'), 'GET', '/projects/p1/cover'],
  ['captures.setCover', (a) => a.captures.setCover('p1', 'data:image/png;base64,AA'), 'POST', '/projects/p1/cover', { png: 'data:image/png;base64,AA' }],
  ['captures.updateTools', (a) => a.captures.updateTools('p1'), 'POST', '/projects/p1/preview-tools'],

  ['runs.create', (a) => a.runs.create({ prompt: 'hi', projectId: 'p1', engine: 'pi', budget: {} }), 'POST', '/runs', { prompt: 'hi', projectId: 'p1', engine: 'pi', budget: {} }],
  ['runs.list', (a) => a.runs.list('p 1', true), 'GET', '/runs?projectId=p%201&arms=1'],
  ['runs.get', (a) => a.runs.get('r1'), 'GET', '/runs/r1'],
  ['runs.approve', (a) => a.runs.approve('r1', 'call-3', false), 'POST', '/runs/r1/approve', { toolCallId: 'call-3', approved: false }],
  ['runs.steer', (a) => a.runs.steer('r1', 'smaller'), 'POST', '/runs/r1/steer', { text: 'smaller' }],
  ['runs.cancel', (a) => a.runs.cancel('r1'), 'POST', '/runs/r1/cancel'],
  ['runs.revert', (a) => a.runs.revert('r1', 12, true), 'POST', '/runs/r1/revert', { afterSeq: 12, force: true }],
  ['runs.acceptXrBaseline', (a) => a.runs.acceptXrBaseline('r1', 2), 'POST', '/runs/r1/xr/2/accept'],
  ['runs.smokeShot', (a) => a.runs.smokeShot('r1', 2), 'GET', '/runs/r1/smoke/2'],
  ['runs.telemetry', (a) => a.runs.telemetry('r1'), 'GET', '/runs/r1/telemetry'],
  ['runs.feedback', (a) => a.runs.feedback('r1', { targetSeq: 4, rating: 'up' }), 'POST', '/runs/r1/feedback', { targetSeq: 4, rating: 'up' }],

  ['cloud.info', (a) => a.cloud.info('p1'), 'GET', '/projects/p1/cloud'],
  ['cloud.moveUp', (a) => a.cloud.moveUp('p1', 'server', creds, { region: 'eu', name: 'Cube' }), 'POST', '/projects/p1/cloud', { provider: 'server', credentials: creds, region: 'eu', name: 'Cube' }],
  ['cloud.update', (a) => a.cloud.update('p1', creds), 'POST', '/projects/p1/cloud/update', { credentials: creds }],
  ['cloud.share', (a) => a.cloud.share('p1', creds, true), 'POST', '/projects/p1/cloud/share', { credentials: creds, share: true }],
  ['cloud.leave', (a) => a.cloud.leave('p1'), 'POST', '/projects/p1/cloud/leave', {}],
  ['cloud.team', (a) => a.cloud.team(creds), 'POST', '/cloud/team', { credentials: creds }],
  ['cloud.join', (a) => a.cloud.join('team/7 x', creds), 'POST', '/cloud/team/team%2F7%20x/join', { credentials: creds }],
  ['cloud.status', (a) => a.cloud.status('p1', creds), 'POST', '/projects/p1/cloud/status', { credentials: creds }],
  ['cloud.back', (a) => a.cloud.back('p1', creds), 'POST', '/projects/p1/cloud/return', { credentials: creds }],
  ['cloud.pause', (a) => a.cloud.pause('p1', creds), 'POST', '/projects/p1/cloud/pause', { credentials: creds }],
  ['cloud.resume', (a) => a.cloud.resume('p1', creds), 'POST', '/projects/p1/cloud/resume', { credentials: creds }],
  ['cloud.restore', (a) => a.cloud.restore('p1', creds), 'POST', '/projects/p1/cloud/restore', { credentials: creds }],

  ['github.start', (a) => a.github.start(), 'POST', '/github/signin'],
  ['github.poll', (a) => a.github.poll('s-9'), 'GET', '/github/signin/s-9'],
  ['github.whoami', (a) => a.github.whoami('gho_x'), 'POST', '/github/whoami', { token: 'gho_x' }],
  ['github.link', (a) => a.github.link('p1', { token: 'gho_x', name: 'cube', private: true }), 'POST', '/projects/p1/github', { token: 'gho_x', name: 'cube', private: true }],
  ['github.push', (a) => a.github.push('p1', 'gho_x'), 'POST', '/projects/p1/github/push', { token: 'gho_x' }],
  ['github.unlink', (a) => a.github.unlink('p1'), 'DELETE', '/projects/p1/github'],
  ['worlds.list', (a) => a.worlds.list('p1'), 'GET', '/projects/p1/worlds'],
  ['worlds.add', (a) => a.worlds.add('p1', { file: '/tmp/w.spz', yUp: true }), 'POST', '/projects/p1/worlds', { file: '/tmp/w.spz', yUp: true }],
  ['worlds.remove', (a) => a.worlds.remove('p1', 'garden'), 'DELETE', '/projects/p1/worlds/garden'],

  ['memory.list', (a) => a.memory.list('p1'), 'GET', '/memory?projectId=p1'],
  ['memory.add', (a) => a.memory.add({ scope: 'user', title: 't' }), 'POST', '/memory', { scope: 'user', title: 't' }],
  ['memory.consolidate', (a) => a.memory.consolidate(), 'POST', '/memory/consolidate'],
  ['memory.forget', (a) => a.memory.forget('project', 'm1', 'p1'), 'DELETE', '/memory/project/m1?projectId=p1'],
  ['memory.update', (a) => a.memory.update('user', 'm1', { pinned: true }), 'PATCH', '/memory/user/m1', { pinned: true }],

  ['auth.status', (a) => a.auth.status('openai-codex'), 'GET', '/auth/openai-codex'],
  ['auth.login', (a) => a.auth.login('openai-codex'), 'POST', '/auth/openai-codex/login', { method: 'browser' }],
  ['auth.code', (a) => a.auth.code('openai-codex', '123-456'), 'POST', '/auth/openai-codex/code', { code: '123-456' }],
  ['auth.cancel', (a) => a.auth.cancel('openai-codex'), 'POST', '/auth/openai-codex/cancel'],
  ['auth.logout', (a) => a.auth.logout('openai-codex'), 'POST', '/auth/openai-codex/logout'],
  ['signin.start', (a) => a.signin.start(), 'POST', '/account/signin/start'],
  ['signin.result', (a) => a.signin.result(), 'GET', '/account/signin/result'],
  ['signin.cancel', (a) => a.signin.cancel(), 'POST', '/account/signin/cancel'],
  ['engine.login', (a) => a.engine.login('claude-code'), 'POST', '/engines/claude-code/login'],
  ['engine.code', (a) => a.engine.code('claude-code', 'c0de'), 'POST', '/engines/claude-code/login/code', { code: 'c0de' }],
  ['engine.cancel', (a) => a.engine.cancel('claude-code'), 'POST', '/engines/claude-code/cancel'],
  ['engine.logout', (a) => a.engine.logout('claude-code'), 'POST', '/engines/claude-code/logout'],
  ['engine.install', (a) => a.engine.install('codex'), 'POST', '/engines/codex/install'],

  ['routstr.nodes', (a) => a.routstr.nodes(true), 'GET', '/routstr/nodes?refresh=1'],
  ['routstr.node', (a) => a.routstr.node('https://n.example'), 'POST', '/routstr/node', { node: 'https://n.example' }],
  ['routstr.prices', (a) => a.routstr.prices('https://n.example/a b'), 'GET', '/models/routstr?node=https%3A%2F%2Fn.example%2Fa+b'],
  ['routstr.invoice', (a) => a.routstr.invoice('https://n.example', 2100, 'k1'), 'POST', '/routstr/invoice', { node: 'https://n.example', sats: 2100, key: 'k1' }],
  ['routstr.status', (a) => a.routstr.status('https://n.example', 'inv1', 'k1', 2100), 'POST', '/routstr/invoice/status', { node: 'https://n.example', id: 'inv1', key: 'k1', sats: 2100 }],
  ['routstr.balance', (a) => a.routstr.balance('https://n.example', 'k1'), 'POST', '/routstr/balance', { node: 'https://n.example', key: 'k1' }],
  ['routstr.withdraw', (a) => a.routstr.withdraw('https://n.example', 'k1', 'ann@getalby.com'), 'POST', '/routstr/withdraw', { node: 'https://n.example', key: 'k1', lightningAddress: 'ann@getalby.com' }],
  ['venice.balance', (a) => a.venice.balance('vk'), 'POST', '/venice/balance', { key: 'vk' }],
  ['venice.newWallet', (a) => a.venice.newWallet(), 'POST', '/venice/wallet'],
  ['venice.status', (a) => a.venice.status('wk'), 'POST', '/venice/wallet/status', { key: 'wk' }],
  ['venice.topUp', (a) => a.venice.topUp('wk', 5), 'POST', '/venice/wallet/top-up', { key: 'wk', usd: 5 }],

  ['plugins.list', (a) => a.plugins.list(), 'GET', '/plugins'],
  ['plugins.add', (a) => a.plugins.add({ url: 'https://x.example/m.json' }), 'POST', '/plugins', { url: 'https://x.example/m.json' }],
  ['plugins.configure', (a) => a.plugins.configure('notion', { enabled: false }), 'PUT', '/plugins/notion', { enabled: false }],
  ['plugins.remove', (a) => a.plugins.remove('notion'), 'DELETE', '/plugins/notion'],
  ['plugins.test', (a) => a.plugins.test('notion', { TOKEN: 's' }), 'POST', '/plugins/notion/test', { secrets: { TOKEN: 's' } }],
  ['skills.list', (a) => a.skills.list(), 'GET', '/skills'],
  ['skills.add', (a) => a.skills.add('/home/ann/skills/x'), 'POST', '/skills', { path: '/home/ann/skills/x' }],
  ['skills.remove', (a) => a.skills.remove('x'), 'DELETE', '/skills/x'],
  ['skills.enable', (a) => a.skills.enable('x', true), 'PUT', '/skills/x', { enabled: true }],
  ['skills.forProject', (a) => a.skills.forProject('p1'), 'GET', '/projects/p1/skills'],
  ['skills.enableForProject', (a) => a.skills.enableForProject('p1', 'x', false), 'PUT', '/projects/p1/skills/x', { enabled: false }],
  ['tokens.list', (a) => a.tokens.list(), 'GET', '/tokens'],
  ['tokens.create', (a) => a.tokens.create('laptop', 'read'), 'POST', '/tokens', { name: 'laptop', scope: 'read' }],
  ['tokens.remove', (a) => a.tokens.remove('t1'), 'DELETE', '/tokens/t1'],
  ['places.get', (a) => a.places.get(), 'GET', '/places'],
  ['places.set', (a) => a.places.set(null, true), 'PUT', '/places', { projectsRoot: null, move: true }],
  ['setup.get', (a) => a.setup.get(), 'GET', '/setup'],
  ['setup.put', (a) => a.setup.put({ engine: 'pi' }), 'PUT', '/setup', { engine: 'pi' }],
  ['cli.get', (a) => a.cli.get(), 'GET', '/cli'],
  ['cli.install', (a) => a.cli.install(), 'POST', '/cli/install'],
  ['components.get', (a) => a.components.get(), 'GET', '/components'],
  ['components.set', (a) => a.components.set({ settings: { browser: 'own' } }), 'PUT', '/components', { settings: { browser: 'own' } }],
  ['components.installBrowser', (a) => a.components.installBrowser(), 'POST', '/components/browser/install'],
  ['errors.take', (a) => a.errors.take(), 'POST', '/errors/take'],
];

// The quirks of the query and body rules, each in its own row.
const quirks: Row[] = [
  ['models without refresh or node', (a) => a.models('openai'), 'GET', '/models/openai?'],
  ['models with a node only', (a) => a.models('routstr', false, 'n'), 'GET', '/models/routstr?node=n'],
  ['runs.list with neither argument', (a) => a.runs.list(), 'GET', '/runs?'],
  ['runs.list with a project and no arms', (a) => a.runs.list('p1'), 'GET', '/runs?projectId=p1&'],
  ['runs.list with arms only', (a) => a.runs.list(undefined, true), 'GET', '/runs?arms=1'],
  ['runs.revert without afterSeq', (a) => a.runs.revert('r1'), 'POST', '/runs/r1/revert', { force: false }],
  ['payments without days', (a) => a.payments(), 'GET', '/payments?days=30'],
  ['usage without a project', (a) => a.usage(), 'GET', '/usage'],
  ['engines without refresh', (a) => a.engines(), 'GET', '/engines'],
  ['routstr.nodes without refresh', (a) => a.routstr.nodes(), 'GET', '/routstr/nodes'],
  ['fork signed out', (a) => a.fork('ab12cd34'), 'POST', '/projects/fork', { appId: 'ab12cd34' }],
  ['cloud.moveUp without extra', (a) => a.cloud.moveUp('p1', 'tessary', {}), 'POST', '/projects/p1/cloud', { provider: 'tessary', credentials: {} }],
  ['routstr.invoice for a new balance', (a) => a.routstr.invoice('n', 500), 'POST', '/routstr/invoice', { node: 'n', sats: 500 }],
  ['routstr.withdraw without an address', (a) => a.routstr.withdraw('n', 'k'), 'POST', '/routstr/withdraw', { node: 'n', key: 'k' }],
  ['memory without a project', (a) => a.memory.list(), 'GET', '/memory'],
  ['projects.history with a limit', (a) => a.projects.history('p1', 5), 'GET', '/projects/p1/history?limit=5'],
  ['auth.login by device code', (a) => a.auth.login('openai-codex', 'device_code'), 'POST', '/auth/openai-codex/login', { method: 'device_code' }],
];

function body(request: SentRequest): unknown {
  const sent = request.init.body;
  return typeof sent === 'string' ? JSON.parse(sent) : sent;
}

describe('agentApi requests', () => {
  let api: Api;
  let notices: unknown[][];
  beforeEach(async () => {
    const loaded = await connectedApi();
    api = loaded.agentApi;
    notices = [];
    loaded.successNotice.set((...args) => notices.push(args));
  });

  it.each([...operations, ...quirks])('%s sends %s %s', async (name, call, method, path, expected) => {
    const { sent } = stubFetch(() => Response.json({}));
    await call(api);
    expect(sent).toHaveLength(1);
    const [request] = sent as [SentRequest];
    expect([request.method, request.url]).toEqual([method, `${ORIGIN}${path}`]);
    expect(body(request)).toStrictEqual(expected);
    expect(request.headers.get('authorization')).toBe(`Bearer ${AGENT.token}`);
    expect(request.headers.get('content-type')).toBe('application/json');
    const noticed = method !== 'GET' && name !== 'projects.capture';
    expect(notices).toEqual(noticed ? [[method, path, expected]] : []);
  });

  it('has a row for every operation it offers', () => {
    const offered: string[] = [];
    const walk = (prefix: string, value: object) => {
      for (const [key, member] of Object.entries(value)) {
        if (typeof member === 'function') offered.push(prefix + key);
        else walk(`${prefix}${key}.`, member as object);
      }
    };
    walk('', api);
    expect(offered.filter((name) => name !== 'runs.eventsUrl').sort()).toEqual(operations.map(([name]) => name).sort());
  });
});
