import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { Components } from '../../core/agent/api/settingsTypes';
import { fakeAgent, renderSettings, requestName } from '../settingsTesting';
import { browserText, runtimeText } from './componentsText';

const READY: Components = {
  runtime: { active: 'builtin', builtin: '22.12.0', system: '20.11.1' },
  browser: { path: '/usr/bin/chromium', source: 'system', version: '131.0' },
  settings: { runtime: 'builtin', browser: 'auto' },
};

const record = (patch: { runtime?: Partial<Components['runtime']>; browser?: Components['browser']; settings?: Partial<Components['settings']> }): Components => ({
  runtime: { ...READY.runtime, ...patch.runtime },
  browser: patch.browser ?? READY.browser,
  settings: { ...READY.settings, ...patch.settings },
});

const section = () => screen.getByRole('region', { name: 'Components' });

async function openAdvanced() {
  await userEvent.click(await screen.findByRole('button', { name: /Advanced: use your own Node.js or browser/ }));
}

describe('the words for the components', () => {
  it.each([
    [{ source: 'downloaded', version: '131.0.6778.85', path: '/home/ann/.tessary/chrome/chrome' }, 'Chrome for Testing 131.0.6778.85, downloaded by Tessary'],
    [{ source: 'own', path: '/opt/microsoft/msedge/msedge' }, 'The browser you chose'],
    [{ source: 'system', path: '/opt/microsoft/msedge/microsoft-edge' }, 'Microsoft Edge on this computer'],
    [{ source: 'system', path: '/usr/bin/brave-browser' }, 'Brave on this computer'],
    [{ source: 'system', path: '/snap/bin/Chromium' }, 'Chromium on this computer'],
    [{ source: 'system', path: '/usr/bin/google-chrome-stable' }, 'Google Chrome on this computer'],
  ])('describes %j as %s', (browser, text) => {
    expect(browserText(browser)).toBe(text);
  });

  it.each([
    [{ active: 'builtin', builtin: '22.12.0', system: '20.11.1' }, 'Built into Tessary'],
    [{ active: 'system', builtin: '22.12.0', system: '20.11.1' }, 'Node.js 20.11.1 on this computer'],
    [{ active: 'none', builtin: null, system: null }, 'No Node.js on this computer. Install Node.js 20 or later (sudo apt install nodejs).'],
  ])('names the runtime %j as %s', (runtime, text) => {
    expect(runtimeText(runtime)).toBe(text);
  });
});

describe('the Components section', () => {
  it('shows both parts ready and the choices behind Advanced', async () => {
    fakeAgent({ 'GET /components': () => Response.json(READY) });
    await renderSettings('/settings?section=components');
    expect(await within(section()).findByText('Chromium on this computer')).toBeVisible();
    expect(within(section()).getByText('Everything a project needs comes with Tessary. There is nothing to install first.')).toBeVisible();
    expect(within(section()).getByText('Built into Tessary')).toBeVisible();
    expect(within(section()).getAllByText('ready')).toHaveLength(2);
    expect(within(section()).queryByRole('button', { name: 'Download' })).toBeNull();
    await openAdvanced();
    expect(screen.getByRole('radio', { name: 'Built into Tessary (22.12.0, also answers to node, npm and npx)' })).toBeChecked();
    expect(screen.getByRole('radio', { name: 'Node.js on this computer (20.11.1)' })).toBeEnabled();
    expect(screen.getByRole('radio', { name: /^Chrome, Edge, Chromium or Brave on this computer/ })).toBeChecked();
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('downloads a browser, follows the download every second and stores what the agent answers', async () => {
    let reads = 0;
    const polled = [
      record({ browser: { download: { status: 'downloading', done: 61_234_567, total: 183_700_000 } } }),
      record({ browser: { download: { status: 'unpacking' } } }),
      record({ browser: { path: '/home/ann/.tessary/chrome/chrome', source: 'downloaded', version: '131.0.6778.85' } }),
    ];
    const agent = fakeAgent({
      'GET /components': () => Response.json(reads++ === 0 ? record({ browser: {} }) : polled[Math.min(reads - 2, polled.length - 1)]),
      'POST /components/browser/install': () => Response.json(record({ browser: { download: { status: 'downloading', done: 0 } } })),
    });
    await renderSettings('/settings?section=components');
    expect(await within(section()).findByText('No browser yet')).toBeVisible();
    await userEvent.click(within(section()).getByRole('button', { name: 'Download' }));
    expect(await within(section()).findByText('Downloading a browser from Google. Starting…')).toBeVisible();
    expect(await within(section()).findByText('Downloading a browser from Google. 33% of 184 MB')).toBeVisible();
    expect(await within(section()).findByText('Downloading a browser from Google. Unpacking…')).toBeVisible();
    expect(await within(section()).findByText('Chrome for Testing 131.0.6778.85, downloaded by Tessary')).toBeVisible();
    expect(agent.sent.filter((request) => requestName(request) === 'POST /components/browser/install')).toHaveLength(1);
  });

  it('shows a failed download with Try again, and the agent refusing to download', async () => {
    const refusal = 'Tessary does not download a browser on Linux. Install Chromium or Google Chrome from your distribution.';
    fakeAgent({
      'GET /components': () => Response.json(record({ browser: { download: { status: 'failed', error: 'no route to host' } } })),
      'POST /components/browser/install': () => Response.json({ error: refusal }, { status: 501 }),
    });
    await renderSettings('/settings?section=components');
    expect(await within(section()).findByText('The download failed: no route to host')).toBeVisible();
    await userEvent.click(within(section()).getByRole('button', { name: 'Try again' }));
    expect(await within(section()).findByRole('alert')).toHaveTextContent(refusal);
    expect(within(section()).getByRole('button', { name: 'Try again' })).toBeEnabled();
  });

  it('uses the typed browser path, else the stored one, and says when it is not found there', async () => {
    const stored = record({ browser: { path: '/usr/bin/chromium', source: 'system' }, settings: { browser: 'own', browserPath: '/opt/vivaldi/vivaldi' } });
    const agent = fakeAgent({
      'GET /components': () => Response.json(stored),
      'PUT /components': () => Response.json(stored),
    });
    await renderSettings('/settings?section=components');
    await openAdvanced();
    expect(screen.getByRole('radio', { name: 'A Chromium-based browser I choose' })).toBeChecked();
    const field = screen.getByRole('textbox', { name: 'Browser program' });
    expect(field).toHaveAttribute('placeholder', 'Full path to the browser program');
    expect(field).toHaveValue('/opt/vivaldi/vivaldi');
    expect(within(section()).getByText('Not found there')).toBeVisible();
    await userEvent.click(screen.getByRole('button', { name: 'Use' }));
    await userEvent.clear(field);
    await userEvent.type(field, '  /opt/thorium/thorium  ');
    await userEvent.click(screen.getByRole('button', { name: 'Use' }));
    await vi.waitFor(() =>
      expect(agent.bodies('PUT /components')).toEqual([
        { settings: { browserPath: '/opt/vivaldi/vivaldi' } },
        { settings: { browserPath: '/opt/thorium/thorium' } },
      ]),
    );
  });

  it('does not say "Not found there" when the chosen browser is the one in use', async () => {
    fakeAgent({
      'GET /components': () =>
        Response.json(record({ browser: { path: '/opt/vivaldi/vivaldi', source: 'own' }, settings: { browser: 'own', browserPath: '/opt/vivaldi/vivaldi' } })),
    });
    await renderSettings('/settings?section=components');
    expect(await within(section()).findByText('The browser you chose')).toBeVisible();
    await openAdvanced();
    expect(within(section()).queryByText('Not found there')).toBeNull();
  });

  it('switches the runtime, and explains a chosen Node.js that is gone', async () => {
    const gone = record({ runtime: { system: null }, settings: { runtime: 'system' } });
    const agent = fakeAgent({
      'GET /components': () => Response.json(READY),
      'PUT /components': () => Response.json(gone),
    });
    await renderSettings('/settings?section=components');
    await openAdvanced();
    await userEvent.click(screen.getByRole('radio', { name: 'Node.js on this computer (20.11.1)' }));
    expect(await screen.findByText('Node.js is no longer found on this computer, so the built-in one is used.')).toBeVisible();
    expect(screen.getByRole('radio', { name: 'Node.js on this computer (none found)' })).toBeDisabled();
    expect(agent.bodies('PUT /components')).toEqual([{ settings: { runtime: 'system' } }]);
  });
});
