import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SuccessNoticeListener } from '../agent/successNotice';
import type { AccountUser } from '../settings/session';
import { loadAnalyticsClient } from './analyticsClient';
import { catchAnalyticsRequests } from './analyticsTesting';
import { createProductAnalytics, osOf, type AnalyticsDeps } from './productAnalytics';
import { hashProjectId } from './runEventProps';

function setup(overrides: Partial<AnalyticsDeps> = {}) {
  const network = catchAnalyticsRequests();
  let sessionListener: ((user: AccountUser | null) => void) | null = null;
  let notice: SuccessNoticeListener | null = null;
  let switchOn = true;
  const agent = { health: vi.fn(async () => ({ install: 'inst-1' })), telemetry: vi.fn(async () => undefined) };
  const load = vi.fn(loadAnalyticsClient);
  const analytics = createProductAnalytics({
    settings: () => ({ analyticsUrl: 'http://127.0.0.1:9', analyticsKey: 'phc_test' }),
    load,
    agent,
    switchOn: () => switchOn,
    session: {
      onChange: (listener) => {
        sessionListener = listener;
        return () => undefined;
      },
    },
    successNotice: { set: (listener) => (notice = listener) },
    userAgent: () => 'Mozilla/5.0 (X11; Linux x86_64)',
    initialPath: () => '/',
    now: Date.now,
    ...overrides,
  });
  return {
    analytics,
    network,
    agent,
    load,
    setSwitch: (on: boolean) => (switchOn = on),
    signIn: (user: AccountUser | null) => sessionListener?.(user),
    notice: (method: string, path: string, body: unknown) => notice?.(method, path, body),
  };
}

/** The library sends on its own schedule; wait generously on a busy machine. */
const eventually = (check: () => unknown) => vi.waitFor(check, { timeout: 10_000, interval: 20 });

beforeEach(() => window.localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

// Long enough that the library's own random ids cannot contain it by chance.
const RAW_PROJECT_ID = 'project-7f3c9e2a-raw-id';

describe('productAnalytics', () => {
  it('sends app_opened with the registered properties and the install id for later events', async () => {
    const { analytics, network, agent } = setup();
    await analytics.install();
    await vi.waitFor(() => expect(agent.health).toHaveBeenCalled());
    await analytics.screen('/projects/abc/files');
    await eventually(async () => expect(await network.names()).toEqual(['app_opened', '$pageview']));
    const [opened, page] = await network.decoded();
    expect(opened?.properties).toMatchObject({ app: 'desktop', os: 'linux', app_version: expect.any(String) });
    expect(page?.properties).toMatchObject({ $pathname: '/projects/:id/files', install_id: 'inst-1', $host: 'tessary' });
    expect(agent.telemetry).toHaveBeenCalledWith(true);
    expect(network.urls.every((url) => url.startsWith('http://127.0.0.1:9/'))).toBe(true);
  });

  it('with the switch off from the first start never loads the library and nothing leaves', async () => {
    const { analytics, network, agent, load, setSwitch, signIn, notice } = setup();
    setSwitch(false);
    await analytics.install();
    signIn({ id: 'u1', email: 'a@b.c' });
    notice('POST', '/projects', { template: 'x' });
    await analytics.screen('/settings');
    await analytics.runStarted({ engine: 'pi', template: 't', cloud: false, services: 0 });
    await analytics.runFinished('completed', 'p1', async () => ({}));
    await analytics.survey({ goal: 'games' });
    expect(load).not.toHaveBeenCalled();
    expect(network.urls).toEqual([]);
    expect(agent.telemetry).toHaveBeenCalledWith(false);
  });

  it('never starts without an address and a key', async () => {
    const { analytics, network, load } = setup({ settings: () => ({ analyticsUrl: 'http://127.0.0.1:9' }) });
    await analytics.install();
    await analytics.screen('/');
    expect(load).not.toHaveBeenCalled();
    expect(network.urls).toEqual([]);
  });

  it('sends account_signed_in once per account on this machine', async () => {
    const { analytics, network, signIn } = setup();
    await analytics.install();
    signIn({ id: 'u1', email: null });
    signIn({ id: 'u1', email: null });
    signIn(null);
    signIn({ id: 'u1', email: null });
    signIn({ id: 'u2', email: null });
    await analytics.capture('marker');
    await eventually(async () => expect(await network.names()).toContain('marker'));
    const signIns = (await network.decoded()).filter((sent) => sent.event === 'account_signed_in');
    expect(signIns.map((sent) => sent.properties.distinct_id)).toEqual(['u1', 'u2']);
  });

  it('counts runs: failed sends run_finished only, the first completed one ships with its time', async () => {
    const { analytics, network } = setup();
    await analytics.install();
    const summary = async () => ({ engine: 'pi', model: 'm', template: 't', host: 'local', durationMs: 61_400, toolCalls: 4, repairs: 1, approvals: 0, denials: 0, costUsd: 0.123456, inputTokens: 10, outputTokens: 20, fastEdits: 1, codeSearches: 2, compactions: 3 });
    await analytics.runFinished('failed', RAW_PROJECT_ID, summary);
    await analytics.runFinished('completed', RAW_PROJECT_ID, summary);
    await analytics.runFinished('completed', RAW_PROJECT_ID, () => Promise.reject(new Error('gone')));
    await eventually(async () => expect((await network.names()).filter((name) => name !== 'app_opened')).toHaveLength(5));
    const sent = (await network.decoded()).filter((event) => event.event !== 'app_opened');
    expect(sent.map((event) => event.event)).toEqual(['run_finished', 'run_finished', 'scene_shipped', 'run_finished', 'scene_shipped']);
    const [failed, , firstShip, , laterShip] = sent.map((event) => event.properties);
    expect(failed).toMatchObject({ state: 'failed', duration_s: 61, steps: 4, cost_usd: 0.1235, fast_steps: 6, project_key: expect.stringMatching(/^[0-9a-f]{12}$/) });
    expect(failed).not.toHaveProperty('build_first_pass');
    expect(firstShip).toMatchObject({ first: true, ttfrs_s: expect.any(Number) });
    expect(laterShip).toMatchObject({ first: false, state: 'completed' });
    expect(laterShip).not.toHaveProperty('ttfrs_s');
    expect(laterShip).not.toHaveProperty('engine');
    expect(JSON.stringify(sent)).not.toContain(RAW_PROJECT_ID);
  });

  it('counts an existing user as not new on the first start of this machine', async () => {
    window.localStorage.setItem('tessary.telemetry.sent', '["r1"]');
    const { analytics, network } = setup();
    await analytics.install();
    await analytics.runStarted({ engine: 'pi', template: undefined, cloud: true, services: 2 });
    await analytics.runFinished('completed', 'p1', async () => null);
    await eventually(async () => expect(await network.names()).toContain('scene_shipped'));
    const sent = await network.decoded();
    expect(sent.find((event) => event.event === 'run_started')?.properties).toMatchObject({ first: false, template: 'unknown', cloud: true, services: 2 });
    expect(sent.find((event) => event.event === 'scene_shipped')?.properties).toMatchObject({ first: false });
  });

  it('marks the first run even while nothing can be sent', async () => {
    const { analytics, setSwitch } = setup();
    setSwitch(false);
    await analytics.runStarted({ engine: 'pi', template: 't', cloud: false, services: 0 });
    expect(window.localStorage.getItem('tessary.analytics.first-run')).not.toBeNull();
  });

  it('stops capturing when switched off and resumes when switched on again', async () => {
    const { analytics, network, agent, setSwitch } = setup();
    await analytics.install();
    setSwitch(false);
    await analytics.setEnabled(false);
    await analytics.capture('while_off');
    setSwitch(true);
    await analytics.setEnabled(true);
    await analytics.capture('while_on');
    await eventually(async () => expect(await network.names()).toContain('while_on'));
    expect(await network.names()).not.toContain('while_off');
    expect(agent.telemetry.mock.calls).toEqual([[true], [false], [true]]);
  });

  it('stays quiet after a sign-out while switched off, though the sign-out resets the identity', async () => {
    const { analytics, network, signIn, setSwitch } = setup();
    await analytics.install();
    signIn({ id: 'u1', email: null });
    setSwitch(false);
    await analytics.setEnabled(false);
    signIn(null);
    await analytics.capture('after_sign_out');
    setSwitch(true);
    await analytics.setEnabled(true);
    await analytics.capture('marker');
    await eventually(async () => expect(await network.names()).toContain('marker'));
    const sent = await network.decoded();
    expect(sent.map((event) => event.event)).not.toContain('after_sign_out');
    expect(sent.at(-1)?.properties.distinct_id).not.toBe('u1');
  });

  it('turns agent writes into events through the success notice', async () => {
    const { analytics, network, notice } = setup();
    await analytics.install();
    notice('POST', '/projects/p1/headset/usb', undefined);
    notice('GET', '/projects', undefined);
    await analytics.capture('marker');
    await eventually(async () => expect(await network.names()).toContain('marker'));
    expect(await network.names()).toEqual(['app_opened', 'headset_shared', 'marker']);
  });

  it('sends the survey answers with the person properties, leaving out empty ones', async () => {
    const { analytics, network } = setup();
    await analytics.survey({ source: 'other', source_other: 'a podcast', goal: 'games', role: '' });
    await eventually(async () => expect(await network.names()).toEqual(['survey_answered']));
    const [answered] = await network.decoded();
    expect(answered?.properties).toMatchObject({ source: 'other', source_other: 'a podcast', goal: 'games' });
    expect(answered?.properties).not.toHaveProperty('role');
    expect(answered?.$set).toEqual({ heard_from: 'other', heard_from_other: 'a podcast', goal: 'games' });
  });
});

describe('osOf', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['something MAC', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
    ['', 'linux'],
  ])('%j → %s', (userAgent, os) => {
    expect(osOf(userAgent)).toBe(os);
  });
});

describe('hashProjectId', () => {
  it('is the first six bytes of the digest of the prefix and the id, in hex', async () => {
    // sha256sum of the text "tessary-project:p1", its first twelve digits
    const expected = '55fb85613e77';
    expect(await hashProjectId('tessary-project:', 'p1')).toBe(expected);
    expect(await hashProjectId('other:', 'p1')).not.toBe(expected);
  });
});
