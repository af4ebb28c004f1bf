import { describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../testing/fakeHost';
import { invoke, isInsideHost, listen, settings } from './hostBridge';
import { openExternal } from './openExternal';

describe('host bridge', () => {
  it('knows whether the page runs inside the host', () => {
    expect(isInsideHost()).toBe(false);
    installFakeHost();
    expect(isInsideHost()).toBe(true);
  });

  it('refuses commands and subscriptions at once outside the host', async () => {
    await expect(invoke('app_info')).rejects.toThrow('The client is not running inside the desktop host.');
    await expect(listen('deep-link', () => undefined)).rejects.toThrow('not running inside the desktop host');
  });

  it("passes the command's named arguments and the host's refusal through", async () => {
    const host = installFakeHost();
    const opened = invoke('opener_open', { url: 'https://example.org/' });
    expect(host.pending.map(({ command, args }) => ({ command, args }))).toEqual([
      { command: 'opener_open', args: { url: 'https://example.org/' } },
    ]);
    host.refuse('opener_open', 'command opener_open is not allowed');
    await expect(opened).rejects.toThrow('command opener_open is not allowed');
  });

  it('keeps the settings it knows that are text and ignores the rest', () => {
    installFakeHost({ hostedUrl: 'http://127.0.0.1:9000', siteUrl: 42, somethingNew: 'x' });
    expect(settings()).toEqual({ hostedUrl: 'http://127.0.0.1:9000' });
  });

  it('has no settings outside the host', () => {
    expect(settings()).toEqual({});
  });
});

describe('openExternal', () => {
  it('asks the host to open the address in the system browser', async () => {
    const host = installFakeHost();
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const opened = openExternal('https://github.com/login/device');
    expect(host.pending.map(({ command, args }) => ({ command, args }))).toEqual([
      { command: 'opener_open', args: { url: 'https://github.com/login/device' } },
    ]);
    host.answer('opener_open', null);
    await opened;
    expect(open).not.toHaveBeenCalled();
  });

  it('opens a new tab without a reference back to the page outside the host', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await openExternal('https://github.com/login/device');
    expect(open.mock.calls).toEqual([['https://github.com/login/device', '_blank', 'noopener,noreferrer']]);
  });
});
