import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../testing/fakeHost';
import { settled, stubFetch, type SentRequest } from '../testing/stubFetch';
import type { ErrorReport } from './errorReport';

const HOSTED = 'http://127.0.0.1:9400';
const AGENT = { port: 4321, token: 'f'.repeat(64) };

async function loadReporter() {
  vi.resetModules();
  installFakeHost({ hostedUrl: `${HOSTED}/` });
  const { agentConnection } = await import('../agent/agentConnection');
  agentConnection.announce(AGENT);
  const { ErrorReporter } = await import('./errorReporter');
  const { telemetryApi } = await import('../hosted/telemetryApi');
  return { reporter: new ErrorReporter(), telemetryApi };
}

type Loaded = Awaited<ReturnType<typeof loadReporter>>;

function uploads(sent: SentRequest[]): ErrorReport[][] {
  return sent
    .filter((request) => request.url === `${HOSTED}/api/errors`)
    .map((request) => (JSON.parse(String(request.init.body)) as { reports: ErrorReport[] }).reports);
}

describe('errorReporter', () => {
  let loaded: Loaded;
  let sent: SentRequest[];
  beforeEach(async () => {
    window.localStorage.clear();
    loaded = await loadReporter();
    sent = stubFetch(() => new Response(null, { status: 204 })).sent;
  });

  it('uploads a scrubbed report of an app error, without a token', () => {
    const error = new TypeError('Cannot open /home/ann/cube/scene.glb for ann@example.org');
    error.stack = 'TypeError: Cannot open /home/ann/cube/scene.glb\n    at load (app://localhost/assets/index.js:1:2)';
    loaded.reporter.report(error, 'promise');

    expect(uploads(sent)).toEqual([
      [
        {
          surface: 'app',
          appVersion: '0.15.4',
          where: 'promise',
          os: 'linux',
          name: 'TypeError',
          message: 'Cannot open ~/cube/scene.glb for <email>',
          stack: 'TypeError: Cannot open ~/cube/scene.glb\nat load (app://localhost/assets/index.js:1:2)',
        },
      ],
    ]);
    const [request] = sent;
    expect(request?.method).toBe('POST');
    expect(Object.fromEntries(request?.headers ?? [])).toEqual({ 'content-type': 'application/json' });
  });

  it.each([
    { thrown: 'plain words', name: 'Error', message: 'plain words' },
    { thrown: 42, name: 'Error', message: 'Unknown error' },
    { thrown: null, name: 'Error', message: 'Unknown error' },
    { thrown: { name: 'AbortError', message: 'stopped' }, name: 'AbortError', message: 'stopped' },
  ])('turns $thrown into an error named $name', ({ thrown, name, message }) => {
    loaded.reporter.report(thrown, 'window');
    expect(uploads(sent)[0]?.[0]).toMatchObject({ name, message, where: 'window' });
  });

  it('sends a run failure without a stack or a place', () => {
    loaded.reporter.runFailed('The model answered 429 for /home/ann/key');
    const [[report]] = uploads(sent) as [[ErrorReport]];
    expect(report).toEqual({ surface: 'run', appVersion: '0.15.4', os: 'linux', name: 'Error', message: 'The model answered 429 for ~/key' });
  });

  it('sends the same error, and errors differing only in numbers or quotes, once', () => {
    const error = new Error('boom');
    loaded.reporter.report(error, 'window');
    loaded.reporter.report(error, 'window');
    loaded.reporter.report(new Error('Run 12 failed on "a.js"'), 'page');
    loaded.reporter.report(new Error('Run 7 failed on "b.js"'), 'page');
    expect(uploads(sent).flat().map((report) => report.message)).toEqual(['boom', 'Run 12 failed on "a.js"']);
  });

  it('sends nothing more after 30 different reports', () => {
    for (let i = 0; i < 35; i += 1) loaded.reporter.report(new Error(`boom ${'x'.repeat(i)}`), 'window');
    expect(uploads(sent).flat()).toHaveLength(30);
  });

  it('sends nothing and remembers nothing while telemetry is off', () => {
    loaded.telemetryApi.set(false);
    loaded.reporter.report(new Error('boom'), 'window');
    expect(sent).toEqual([]);
    loaded.telemetryApi.set(true);
    loaded.reporter.report(new Error('boom'), 'window');
    expect(uploads(sent).flat().map((report) => report.message)).toEqual(['boom']);
  });

  it('collects the agent service’s reports and sends 25 of them in uploads of 10, 10 and 5', async () => {
    sent.length = 0;
    const collected = Array.from({ length: 25 }, (_, i) => ({ surface: 'agent', name: 'Error', message: `kind ${'k'.repeat(i)}`, stack: '/home/x' }));
    const { sent: requests } = stubFetch((request) =>
      request.url.endsWith('/errors/take') ? Response.json(collected) : new Response(null, { status: 204 }),
    );
    await loaded.reporter.collect();
    const batches = uploads(requests);
    expect(batches.map((batch) => batch.length)).toEqual([10, 10, 5]);
    expect(batches.flat()).toEqual(collected);
  });

  it.each([
    { name: 'the agent fails', reply: () => Response.json({ error: 'not implemented' }, { status: 501 }) },
    { name: 'the agent cannot be reached', reply: () => Promise.reject(new TypeError('Load failed')) },
    { name: 'the reply is not a list', reply: () => Response.json({ something: 1 }) },
  ])('collecting stays silent when $name', async ({ reply }) => {
    const { sent: requests } = stubFetch(reply);
    await expect(loaded.reporter.collect()).resolves.toBeUndefined();
    expect(uploads(requests)).toEqual([]);
  });

  it('an upload that fails raises nothing', async () => {
    stubFetch(() => Promise.reject(new TypeError('Load failed')));
    const unhandled = vi.fn();
    window.addEventListener('unhandledrejection', unhandled);
    loaded.reporter.report(new Error('boom'), 'window');
    await settled();
    window.removeEventListener('unhandledrejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });

  it('hooks the window for uncaught errors and unhandled rejections', () => {
    loaded.reporter.installHooks(window);
    loaded.reporter.installHooks(window);
    window.dispatchEvent(new ErrorEvent('error', { error: new RangeError('too far'), message: 'Uncaught RangeError: too far' }));
    window.dispatchEvent(new ErrorEvent('error', { message: 'Script error.' }));
    const rejection = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.defineProperty(rejection, 'reason', { value: new Error('nobody caught me') });
    window.dispatchEvent(rejection);
    expect(uploads(sent).flat().map(({ where, name, message }) => [where, name, message])).toEqual([
      ['window', 'RangeError', 'too far'],
      ['window', 'Error', 'Script error.'],
      ['promise', 'Error', 'nobody caught me'],
    ]);
  });
});

describe('os of a report', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'linux'],
  ])('%s is %s', async (agent, os) => {
    const { osOf } = await import('./errorReport');
    expect(osOf(agent)).toBe(os);
  });
});
