import { afterEach, describe, expect, it } from 'vitest';
import { setAccountSession } from '../settings/session';
import { projectServicesStore } from '../settings/projectServicesStore';
import { appsOfAccounts, connectApi, type ConnectedAccount } from './connectApi';
import { fakeAccount, fakeHostedService } from './hostedTesting';

afterEach(() => {
  setAccountSession(null);
  window.localStorage.clear();
});

const account = (id: string, app: string, healthy: boolean, extra: Partial<ConnectedAccount> = {}): ConnectedAccount => ({
  id,
  app,
  appName: app.toUpperCase(),
  healthy,
  ...extra,
});

describe('appsOfAccounts', () => {
  it('keeps one entry per app from its first account, healthy when any account is', () => {
    const accounts = [
      account('1', 'slack', false, { icon: 'slack-1.png', name: 'work' }),
      account('2', 'notion', true),
      account('3', 'slack', true, { icon: 'slack-2.png' }),
      account('4', 'github', false),
      account('5', 'github', false),
    ];
    expect(appsOfAccounts(accounts)).toEqual([
      { app: 'slack', name: 'SLACK', icon: 'slack-1.png', healthy: true },
      { app: 'notion', name: 'NOTION', icon: undefined, healthy: true },
      { app: 'github', name: 'GITHUB', icon: undefined, healthy: false },
    ]);
  });

  it('no accounts, no apps', () => {
    expect(appsOfAccounts([])).toEqual([]);
  });
});

describe('connectApi.forRun', () => {
  const accounts = [account('1', 'slack', true), account('2', 'notion', false), account('3', 'github', true), account('4', 'notion', true)];

  // The project's chosen apps, the service's reply, and what the run gets.
  it.each([
    ['healthy chosen apps, in the order of the accounts', ['github', 'notion', 'slack'], () => Response.json({ accounts }), ['slack', 'notion', 'github']],
    ['only the chosen ones', ['github'], () => Response.json({ accounts }), ['github']],
    ['an app chosen but not connected is left out', ['figma', 'slack'], () => Response.json({ accounts }), ['slack']],
    ['nothing when no chosen app works', ['figma'], () => Response.json({ accounts: [account('9', 'figma', false)] }), undefined],
    ['nothing when the accounts cannot be read', ['slack'], () => Response.json({ error: 'down' }, { status: 500 }), undefined],
  ] as const)('%s', async (_, chosen, reply, expected) => {
    fakeAccount();
    projectServicesStore.set('p1', chosen);
    fakeHostedService(reply);
    expect(await connectApi.forRun('p1')).toEqual(expected);
  });

  it('asks nothing when the project chose no app', async () => {
    fakeAccount();
    const { fetch } = fakeHostedService();
    expect(await connectApi.forRun('p1')).toBeUndefined();
    expect(fetch).not.toHaveBeenCalled();
  });

  it('signed out, the run gets nothing', async () => {
    fakeAccount(null);
    projectServicesStore.set('p1', ['slack']);
    fakeHostedService();
    expect(await connectApi.forRun('p1')).toBeUndefined();
  });
});
