// The user adds a picture to a project: the page opens the desktop's file chooser, the user types the picture's
// path and presses Return, and the page receives that path. Pressing Escape instead gives the page nothing.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type HostUnderTest, startHost } from './harness/host.ts';
import { waitFor } from './harness/wait.ts';
import { chooseFile, pressUntil, waitForNoWindow, waitForWindow } from './harness/xdotool.ts';

const TITLE = 'Choose a picture';

/** Page-side: opens the chooser and keeps the outcome on the window, so the script returns at once. */
function openChooser(title: string): void {
  const w = window as unknown as { __e2eChosen?: unknown };
  w.__e2eChosen = undefined;
  window.__TESSARY__
    .invoke('dialog_open', { title, filters: [{ name: 'Images', extensions: ['png'] }] })
    .then(
      (value) => (w.__e2eChosen = { value }),
      (error: unknown) => (w.__e2eChosen = { refused: String(error) }),
    );
}

function chosen(): unknown {
  return (window as unknown as { __e2eChosen?: unknown }).__e2eChosen;
}

describe('the open-file dialog', () => {
  let host: HostUnderTest;
  let picture: string;

  beforeAll(async () => {
    host = await startHost();
    await host.session.waitForHtmlData('agent', 'ready');
    picture = join(host.desktop.home.home, 'holiday picture.png');
    writeFileSync(picture, Buffer.from('89504e470d0a1a0a', 'hex'));
  });

  afterAll(async () => {
    await host?.stop();
  });

  const outcome = () => host.session.waitInPage(chosen, 'the page to get the dialog outcome', 20_000);
  const answered = async () => (await host.session.run(chosen)) != null; // undefined comes back as null

  it('a file picked in the dialog reaches the page as its absolute path', async () => {
    await host.session.run(openChooser, TITLE);
    await chooseFile(host.session.env, TITLE, picture, answered);
    expect(await outcome()).toEqual({ value: picture });
    await waitForNoWindow(host.session.env, TITLE);
  });

  it('a dialog closed with Escape gives the page null', async () => {
    await host.session.run(openChooser, TITLE);
    const dialog = await waitForWindow(host.session.env, TITLE);
    expect(await pressUntil(host.session.env, dialog, 'Escape', answered)).toBe(true);
    expect(await outcome()).toEqual({ value: null });
    await waitForNoWindow(host.session.env, TITLE);
  });

  it('the window answers the page again once the dialog is gone', async () => {
    const info = await waitFor(() => host.session.run(() => window.__TESSARY__.invoke('sidecar_info')), {
      what: 'sidecar_info after the dialogs',
    });
    expect(info).toMatchObject({ port: host.agent.port });
  });
});
