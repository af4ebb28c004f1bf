import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../testing/fakeHost';
import { settled } from '../testing/stubFetch';
import type { AuthService } from '../account/accountSession';
import { forkAppId } from './forkLink';

describe('the fork-link rule', () => {
  it.each([
    ['tessary://fork/ab12cd34', 'ab12cd34'],
    ['tessary://fork/ab12cd34/', 'ab12cd34'],
    ['tessary://fork/ab12cd3', null],
    ['tessary://fork/ab12cd345', null],
    ['tessary://fork/AB12cd34', null],
    ['tessary://fork/ab12cd34/x', null],
    ['tessary://fork/ab12cd34//', null],
    ['tessary://fork/ab12-d34', null],
    [' tessary://fork/ab12cd34', null],
    ['tessary://fork/ab12cd34?x=1', null],
    ['https://fork/ab12cd34', null],
    ['tessary://auth/callback?code=ab12cd34', null],
  ])('%s gives %s', (link, appId) => {
    expect(forkAppId(link)).toBe(appId);
  });
});

async function load() {
  vi.resetModules();
  const host = installFakeHost();
  const { deepLinkDispatcher } = await import('./deepLinkDispatcher');
  const { forkListeners } = await import('./forkListeners');
  return { host, deepLinkDispatcher, forkListeners };
}

describe('deepLinkDispatcher', () => {
  let host: FakeHost;
  let loaded: Awaited<ReturnType<typeof load>>;
  let told: string[];

  beforeEach(async () => {
    loaded = await load();
    host = loaded.host;
    told = [];
  });
  afterEach(() => {
    delete document.documentElement.dataset.forkLink;
  });

  it('asks once for the links the app was started with and follows new ones; a second start does nothing', async () => {
    loaded.forkListeners.add((appId) => told.push(appId));
    loaded.deepLinkDispatcher.start();
    loaded.deepLinkDispatcher.start();
    expect(host.calls).toEqual(['listen deep-link', 'invoke deep_link_current']);

    host.answer('deep_link_current', ['tessary://fork/aaaa1111/']);
    await settled();
    host.emit('deep-link', ['tessary://fork/bbbb2222', 'tessary://fork/BAD', 'tessary://fork/cccc3333']);
    await settled();
    expect(told).toEqual(['aaaa1111', 'bbbb2222', 'cccc3333']);
    expect(document.documentElement.dataset.forkLink).toBe('cccc3333');
  });

  it('holds a fork link that comes before any listener and gives it to the first one', async () => {
    loaded.deepLinkDispatcher.start();
    host.answer('deep_link_current', ['tessary://fork/ab12cd34']);
    await settled();
    const remove = loaded.forkListeners.add((appId) => told.push(`first ${appId}`));
    loaded.forkListeners.add((appId) => told.push(`second ${appId}`));
    expect(told).toEqual(['first ab12cd34']);
    remove();
    host.emit('deep-link', ['tessary://fork/ef56gh78']);
    await settled();
    expect(told).toEqual(['first ab12cd34', 'second ef56gh78']);
  });

  it('gives sign-in callbacks to the account session, which keeps them from the fork test', async () => {
    const handled: string[] = [];
    loaded.deepLinkDispatcher.setAuthCallbackHandler(async (link) => {
      if (!link.includes('auth/callback')) return false;
      handled.push(link);
      return true;
    });
    const listener = vi.fn();
    loaded.forkListeners.add(listener);
    loaded.deepLinkDispatcher.start();
    host.answer('deep_link_current', null);
    host.emit('deep-link', ['tessary://auth/callback?code=x1', 'tessary://fork/ab12cd34']);
    await vi.waitFor(() => expect(listener).toHaveBeenCalledWith('ab12cd34'));
    expect(handled).toEqual(['tessary://auth/callback?code=x1']);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("with the account session's handler, exchanges a code once and lets the other links go on to the fork test", async () => {
    const { createAccountSession } = await import('../account/accountSession');
    const exchanged: string[] = [];
    const auth = {
      exchangeCodeForSession: async (code: string) => {
        exchanged.push(code);
        return { data: {}, error: null };
      },
    } as unknown as AuthService;
    const session = createAccountSession({
      auth: () => auth,
      agent: { start: async () => ({}), result: async () => ({}), cancel: async () => ({}) },
      openBrowser: async () => undefined,
      focusWindow: async () => undefined,
      wait: async () => undefined,
      now: () => 0,
    });
    loaded.deepLinkDispatcher.setAuthCallbackHandler(session.handleAuthCallback);
    loaded.forkListeners.add((appId) => told.push(appId));
    loaded.deepLinkDispatcher.start();
    host.answer('deep_link_current', ['tessary://auth/callback?code=c1']);
    // The desktop may hand the same link over again, and a callback may come without its code.
    host.emit('deep-link', ['tessary://auth/callback?code=c1', 'tessary://auth/callback', 'tessary://fork/ab12cd34']);
    await vi.waitFor(() => expect(told).toEqual(['ab12cd34']));
    expect(exchanged).toEqual(['c1']);
  });

  it('writes failures to the console and goes on', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    loaded.deepLinkDispatcher.setAuthCallbackHandler(() => {
      throw new Error('session store broke');
    });
    loaded.forkListeners.add(() => {
      throw new Error('listener broke');
    });
    loaded.forkListeners.add((appId) => told.push(appId));
    loaded.deepLinkDispatcher.start();
    host.refuse('deep_link_current', 'command deep_link_current is not allowed');
    host.emit('deep-link', ['tessary://fork/ab12cd34']);
    await settled();
    expect(told).toEqual([]);
    loaded.deepLinkDispatcher.setAuthCallbackHandler(() => false);
    host.emit('deep-link', ['tessary://fork/ab12cd34']);
    await vi.waitFor(() => expect(told).toEqual(['ab12cd34']));
    expect(logged).toHaveBeenCalledTimes(3);
  });

  it('does nothing outside the host', async () => {
    vi.resetModules();
    delete window.__TESSARY__;
    const { deepLinkDispatcher } = await import('./deepLinkDispatcher');
    expect(() => deepLinkDispatcher.start()).not.toThrow();
  });
});
