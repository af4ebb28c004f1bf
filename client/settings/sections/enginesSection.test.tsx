import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Toolchains } from '../../core/agent/api/settingsTypes';
import { DEFAULT_ENGINE_PAGES } from '../../core/host/enginePages';
import { fakeAgent, renderSettings, requestName } from '../settingsTesting';
import { cppText, modulesText, needsAndroidModule, unrealText, xcodeText } from './enginesSection';

const EVERYTHING: Toolchains = {
  unity: {
    cli: '/usr/local/bin/unity',
    cliVersion: '1.2.0',
    editors: [
      { version: '6000.0.32f1', modules: ['android', 'linux'] },
      { version: '2022.3.50f1', modules: [] },
    ],
  },
  xcode: null,
  unreal: { editors: [{ version: '5.5.1' }], cpp: { ready: true, found: 'clang 18.1.8' } },
  cppInstall: { state: 'idle' },
};

const NOTHING: Toolchains = {
  unity: { editors: [] },
  xcode: null,
  unreal: { editors: [], cpp: { ready: false, needs: 'Visual Studio 2022 with the C++ workload', install: 'visual-studio' } },
};

const section = () => screen.getByRole('region', { name: 'Native engines' });

afterEach(() => vi.restoreAllMocks());

describe('the words for the engines', () => {
  it.each([
    [undefined, 'no build modules'],
    [[], 'no build modules'],
    [['android', 'ios', 'visionos', 'web', 'mac', 'windows', 'linux'], 'Android (Quest, Android XR), iOS, visionOS, Web, macOS, Windows, Linux'],
    [['android', 'tvos'], 'Android (Quest, Android XR), tvos'],
  ])('names the modules %j as %s', (modules, text) => {
    expect(modulesText(modules)).toBe(text);
  });

  it.each([
    [{ version: '6000.0.32f1', modules: ['linux'] }, true],
    [{ version: '6000.1.0f1' }, true],
    [{ version: '6000.0.32f1', modules: ['android'] }, false],
    [{ version: '2022.3.50f1', modules: ['linux'] }, false],
    [{ version: '16000.0.1f1', modules: [] }, false],
  ])('asks %j for the Android module: %s', (editor, asks) => {
    expect(needsAndroidModule(editor)).toBe(asks);
  });

  it.each<[Toolchains['xcode'], string]>([
    [null, 'not found (Macs only): what builds and runs the Apple Vision Pro template'],
    [undefined, 'not found (Macs only): what builds and runs the Apple Vision Pro template'],
    [{ version: '16.2', visionOS: ['visionOS 2.2', 'visionOS 2.1'] }, '16.2; visionOS: visionOS 2.2, visionOS 2.1'],
    [{ version: '', visionOS: ['visionOS 2.2'] }, 'installed; visionOS: visionOS 2.2'],
    [{ version: '16.2', visionOS: [] }, '16.2; no simulator — add the visionOS platform in Xcode → Settings → Components'],
  ])('describes Xcode %j', (xcode, text) => {
    expect(xcodeText(xcode)).toBe(text);
  });

  it.each<[Toolchains['unreal'], string]>([
    [undefined, 'not found: what builds the Unreal Engine XR template'],
    [{ editors: [] }, 'not found: what builds the Unreal Engine XR template'],
    [{ editors: [{ version: '5.5.1' }, { version: '5.4.4' }] }, '5.5.1, 5.4.4 · builds the level of the Unreal Engine XR template from its script and takes its picture'],
  ])('describes Unreal %j', (unreal, text) => {
    expect(unrealText(unreal)).toBe(text);
  });

  it.each([
    [{ ready: true, found: 'clang 18.1.8' }, "clang 18.1.8 · compiles a project's C++ before its level is built"],
    [{ ready: false, needs: 'Xcode with its command line tools' }, 'needed only by projects with C++: Xcode with its command line tools'],
    [{ ready: false, needs: 'clang 18 or later', found: 'clang 14.0.0' }, 'needed only by projects with C++: clang 18 or later (found clang 14.0.0)'],
  ])('describes the C++ compiler %j', (cpp, text) => {
    expect(cppText(cpp)).toBe(text);
  });
});

describe('the Native engines section', () => {
  it('shows what is ready, each editor with its modules, and the Quest hint only for a Unity 6 editor without Android', async () => {
    const record: Toolchains = {
      ...EVERYTHING,
      unity: { ...EVERYTHING.unity!, editors: [...EVERYTHING.unity!.editors, { version: '6000.1.2f1', modules: ['windows'] }] },
    };
    fakeAgent({ 'GET /toolchains': () => Response.json(record) });
    await renderSettings('/settings?section=engines');
    const box = section();
    expect(await within(box).findByText('1.2.0 · what Tessary uses to compile a project and render frames of play mode')).toBeVisible();
    const editors = within(within(box).getByRole('list', { name: 'Unity Editors' })).getAllByRole('listitem');
    expect(editors.map((row) => row.textContent)).toEqual([
      '6000.0.32f1 Android (Quest, Android XR), Linux',
      '2022.3.50f1 no build modules',
      '6000.1.2f1 WindowsAdd the Android module in Unity Hub to build for Quest.',
    ]);
    expect(within(box).getAllByText('Add the Android module in Unity Hub to build for Quest.')).toHaveLength(1);
    expect(within(box).getByText("clang 18.1.8 · compiles a project's C++ before its level is built")).toBeVisible();
    // Unity CLI, Unity Editors, Unreal Engine 5 and the compiler are ready; Xcode is missing here.
    expect(within(box).getAllByText('ready')).toHaveLength(4);
    expect(within(box).getAllByText('missing')).toHaveLength(1);
    expect(within(box).queryByRole('button', { name: /Get|Install/ })).toBeNull();
  });

  it('offers the download pages of what is missing through the opener', async () => {
    const opened = vi.spyOn(window, 'open').mockReturnValue(null);
    fakeAgent({ 'GET /toolchains': () => Response.json(NOTHING) });
    await renderSettings('/settings?section=engines');
    const box = section();
    expect(await within(box).findByText('needed to compile and look at a Unity project')).toBeVisible();
    expect(within(box).getByText('not found: what builds the Unreal Engine XR template')).toBeVisible();
    expect(within(box).getByText('needed only by projects with C++: Visual Studio 2022 with the C++ workload')).toBeVisible();
    expect(within(box).getAllByText('missing')).toHaveLength(5);
    await userEvent.click(within(box).getByRole('button', { name: 'Get the Unity CLI' }));
    await userEvent.click(within(box).getByRole('button', { name: 'Get Unity Hub' }));
    expect(opened.mock.calls.map((call) => call[0])).toEqual([DEFAULT_ENGINE_PAGES.unityCli, DEFAULT_ENGINE_PAGES.unityHub]);
  });

  it('installs the C++ compiler and follows the install every five seconds until it ends', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      let installed = false;
      let reads = 0;
      let readsSinceInstall = 0;
      const agent = fakeAgent({
        'GET /toolchains': () => {
          reads += 1;
          if (!installed) return Response.json(NOTHING);
          readsSinceInstall += 1;
          if (readsSinceInstall === 1) return Response.json({ ...NOTHING, cppInstall: { state: 'working', message: 'Installing Visual Studio…' } });
          return Response.json({ ...NOTHING, cppInstall: { state: 'failed', message: 'The installer stopped: no disk space.' } });
        },
        'POST /toolchains/unreal-cpp/install': () => {
          installed = true;
          return Response.json({});
        },
      });
      await renderSettings('/settings?section=engines');
      const box = section();
      await userEvent.click(await within(box).findByRole('button', { name: 'Install Visual Studio with the C++ tools' }));
      expect(await within(box).findByText('Installing Visual Studio…')).toBeVisible();
      expect(within(box).getByRole('button', { name: 'Install Visual Studio with the C++ tools' })).toBeDisabled();
      await vi.advanceTimersByTimeAsync(5000);
      const failed = await within(box).findByText('The installer stopped: no disk space.');
      expect(failed.className).toMatch(/warning/);
      expect(within(box).getByRole('button', { name: 'Install Visual Studio with the C++ tools' })).toBeEnabled();
      const sent = agent.sent.map(requestName);
      expect(sent.filter((name) => name === 'POST /toolchains/unreal-cpp/install')).toHaveLength(1);
      // No more reads once the install stopped working.
      const readsWhenFailed = reads;
      await vi.advanceTimersByTimeAsync(15_000);
      expect(reads).toBe(readsWhenFailed);
    } finally {
      vi.useRealTimers();
    }
  });

  it('names the App Store for a Mac that needs Xcode for C++', async () => {
    fakeAgent({
      'GET /toolchains': () =>
        Response.json({ ...NOTHING, unreal: { editors: [{ version: '5.5.1' }], cpp: { ready: false, needs: 'Xcode', install: 'app-store' } } }),
    });
    await renderSettings('/settings?section=engines');
    expect(await within(section()).findByRole('button', { name: 'Get Xcode from the App Store' })).toBeEnabled();
  });

  it('reads again on "Look again"', async () => {
    let reads = 0;
    fakeAgent({
      'GET /toolchains': () => {
        reads += 1;
        return Response.json(reads === 1 ? NOTHING : EVERYTHING);
      },
    });
    await renderSettings('/settings?section=engines');
    const box = section();
    expect(await within(box).findByText('needed to compile and look at a Unity project')).toBeVisible();
    await userEvent.click(within(box).getByRole('button', { name: 'Look again' }));
    expect(await within(box).findByText('1.2.0 · what Tessary uses to compile a project and render frames of play mode')).toBeVisible();
  });

  it.each<[string, () => Response, string]>([
    ['the agent refuses', () => Response.json({ error: 'The toolchains could not be read.' }, { status: 500 }), 'The toolchains could not be read.'],
    ['the reply has no unity', () => Response.json({ xcode: null }), 'Could not ask the agent.'],
  ])('replaces the rest with a message when %s', async (_, reply, text) => {
    fakeAgent({ 'GET /toolchains': reply });
    await renderSettings('/settings?section=engines');
    const box = section();
    await waitFor(() => expect(within(box).getByRole('alert')).toHaveTextContent(text));
    expect(within(box).queryByText('Unity CLI')).toBeNull();
    expect(within(box).queryByText('Unreal Engine 5')).toBeNull();
  });
});
