import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../../core/testing/fakeHost';
import { fakeAgent, renderSettings } from '../settingsTesting';

const PLACES = { projectsRoot: '/home/ann/work', default: '/home/ann/Tessary', fromEnv: false };

describe('the Projects folder section', () => {
  it.each([
    ['the default folder, as null', async () => userEvent.click(await screen.findByRole('button', { name: 'Use the default folder (/home/ann/Tessary)' })), null],
    ['a typed folder, trimmed', async () => userEvent.type(await screen.findByRole('textbox', { name: 'New projects folder' }), '  /data/xr  '), '/data/xr'],
  ])('saves %s, with the move switch', async (_, choose, sent) => {
    const agent = fakeAgent({ 'GET /places': () => Response.json(PLACES), 'PUT /places': () => Response.json({}) });
    await renderSettings('/settings?section=projects');
    expect(await screen.findByText('/home/ann/work')).toBeVisible();
    await choose();
    expect(screen.getByRole('checkbox', { name: /Move my projects/ })).toBeChecked();
    await userEvent.click(screen.getByRole('checkbox', { name: /Move my projects/ }));
    expect(screen.getByText(/^Without moving, the projects in the current folder stay/)).toBeVisible();
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(agent.bodies('PUT /places')).toEqual([{ projectsRoot: sent, move: false }]));
  });

  it('shows the agent refusing a folder, and nothing restarts', async () => {
    const host = installFakeHost();
    fakeAgent({
      'GET /places': () => Response.json(PLACES),
      'PUT /places': () => Response.json({ error: 'The folder /data/xr is not empty.' }, { status: 400 }),
    });
    await renderSettings('/settings?section=projects');
    // The agent connection lives as long as the page: it may be known already, or asked of the host now.
    await vi.waitFor(() => {
      if (host.pending.some((call) => call.command === 'sidecar_info')) host.answer('sidecar_info', { port: 4712, token: 'f'.repeat(64) });
      expect(screen.getByText('/home/ann/work')).toBeVisible();
    });
    await userEvent.click(await screen.findByRole('button', { name: 'Choose another folder…' }));
    await vi.waitFor(() => expect(host.pending.map((call) => call.command)).toContain('dialog_open'));
    expect(host.pending.find((call) => call.command === 'dialog_open')?.args).toMatchObject({
      directory: true,
      title: 'Choose the projects folder',
      defaultPath: '/home/ann/work',
    });
    host.answer('dialog_open', '/data/xr');
    expect(await screen.findByText('New folder: /data/xr')).toBeVisible();
    await userEvent.click(screen.getByRole('button', { name: 'Save and restart' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('The folder /data/xr is not empty.');
    expect(host.calls).not.toContain('invoke process_restart');
  });

  it('offers no change when the environment set the folder', async () => {
    fakeAgent({ 'GET /places': () => Response.json({ ...PLACES, fromEnv: true }) });
    await renderSettings('/settings?section=projects');
    expect(await screen.findByText('set by TESSARY_PROJECTS_ROOT for this session')).toBeVisible();
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(screen.queryByRole('button', { name: /Use the default folder/ })).toBeNull();
  });
});
