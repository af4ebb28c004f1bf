import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { agentApi } from '../../core/agent/api/agentApi';
import type { BuildStatus, ProjectCapture } from '../../core/agent/api/projectTypes';
import type { Toolchains } from '../../core/agent/api/settingsTypes';
import { DEFAULT_ENGINE_PAGES } from '../../core/host/enginePages';
import { NativePreview } from './nativePreview';
import { NATIVE_TEXTS, type NativeKind } from './nativeTexts';

const NOTHING: Toolchains = { unity: { editors: [] }, xcode: null, unreal: { editors: [] } };
const EVERYTHING: Toolchains = {
  unity: { cli: '/usr/bin/unity', cliVersion: '1.4.2', editors: [{ version: '6000.0.23f1', modules: ['android'] }] },
  xcode: { version: '16.2', visionOS: ['visionOS 2.2'] },
  unreal: { editors: [{ version: '5.4.4' }] },
};

function renderPane(kind: NativeKind, { installing = false }: { installing?: boolean } = {}) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <NativePreview projectId="p1" kind={kind} installing={installing} />
    </QueryClientProvider>,
  );
}

/** A promise and the hands that settle it, so a test sees the state while a call runs. */
function pending<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** The button once it can be pressed (the toolchains and the build status have arrived). */
async function enabledButton(name: string) {
  const button = await screen.findByRole('button', { name });
  await vi.waitFor(() => expect(button).toBeEnabled());
  return button;
}

const picture = (check: string): ProjectCapture => ({ image: new Blob(['png'], { type: 'image/png' }), check });

let revoked: string[];
beforeEach(() => {
  let made = 0;
  revoked = [];
  vi.stubGlobal(
    'URL',
    class extends URL {
      static override createObjectURL = () => `blob:frame-${++made}`;
      static override revokeObjectURL = (address: string) => void revoked.push(address);
    },
  );
  vi.spyOn(agentApi.projects, 'buildStatus').mockResolvedValue({ state: 'idle', message: '' });
});

describe('the native preview', () => {
  it.each<[string, NativeKind, Toolchains, boolean, string]>([
    ['Unity without an editor', 'unity', NOTHING, false, 'No Unity Editor was found on this computer. Install Unity 6 with Unity Hub (with the Android module for headsets); Tessary finds it by itself.'],
    ['Unity without the CLI', 'unity', { ...NOTHING, unity: { editors: [{ version: '6000.0.23f1' }] } }, false, 'The Unity CLI is not installed. It is what lets Tessary render frames and check the project; get the Unity CLI.'],
    ['Unity ready', 'unity', EVERYTHING, true, NATIVE_TEXTS.unity.hint],
    ['no Xcode', 'visionos', NOTHING, false, 'Xcode was not found on this Mac. Install it from the App Store and open it once; Tessary finds it by itself.'],
    ['Xcode without a simulator', 'visionos', { ...NOTHING, xcode: { version: '16.2', visionOS: [] } }, false, 'Xcode has no visionOS simulator yet. In Xcode: Settings → Components, add the visionOS platform.'],
    ['Xcode ready', 'visionos', EVERYTHING, true, NATIVE_TEXTS.visionos.hint],
    ['Unreal 4 only', 'unreal', { ...NOTHING, unreal: { editors: [{ version: '4.27.2' }] } }, false, 'Unreal Engine 5 was not found on this computer. Get it with the Epic Games Launcher; Tessary finds it by itself.'],
    ['Unreal 5 ready', 'unreal', EVERYTHING, true, NATIVE_TEXTS.unreal.hint],
  ])('%s: reads as the toolchains say', async (_case, kind, toolchains, ready, text) => {
    vi.spyOn(agentApi, 'toolchains').mockResolvedValue(toolchains);
    renderPane(kind);
    expect(await screen.findByText((_, element) => element?.tagName === 'P' && element.textContent === text)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: NATIVE_TEXTS[kind].pictureButton }).hasAttribute('disabled')).toBe(!ready);
    expect(screen.getByRole('button', { name: `Open in ${NATIVE_TEXTS[kind].editor}` }).hasAttribute('disabled')).toBe(!ready);
    expect(screen.queryByRole('button', { name: 'Build for headset' }) !== null).toBe(kind !== 'visionos');
    expect(screen.getByText(NATIVE_TEXTS[kind].label).getAttribute('title')).toBe(NATIVE_TEXTS[kind].labelTip);
  });

  it('links a missing engine to its download page and shows "…" until the toolchains are known', async () => {
    const toolchains = pending<Toolchains>();
    vi.spyOn(agentApi, 'toolchains').mockReturnValue(toolchains.promise);
    renderPane('unreal');
    expect(screen.getByText('…')).toBeInTheDocument();
    await act(async () => toolchains.resolve(NOTHING));
    expect((await screen.findByRole('link', { name: 'Get it with the Epic Games Launcher' })).getAttribute('href')).toBe(DEFAULT_ENGINE_PAGES.unreal);
  });

  it.each<NativeKind>(['unity', 'unreal', 'visionos'])('%s: tells about the first build while the packages install', async (kind) => {
    vi.spyOn(agentApi, 'toolchains').mockResolvedValue(EVERYTHING);
    renderPane(kind, { installing: true });
    expect(
      await screen.findByText(`The project is being built for the first time${NATIVE_TEXTS[kind].firstBuildClause}. The preview is ready after that.`),
    ).toBeInTheDocument();
    expect(screen.getByRole('button', { name: NATIVE_TEXTS[kind].pictureButton })).toBeDisabled();
  });

  it('renders pictures: the slow notice first, then the picture and its check, then "Rendering…" over it', async () => {
    vi.spyOn(agentApi, 'toolchains').mockResolvedValue(EVERYTHING);
    const first = pending<ProjectCapture>();
    const second = pending<ProjectCapture>();
    const capture = vi.spyOn(agentApi.projects, 'capture').mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    renderPane('unity');

    fireEvent.click(await enabledButton('Capture a frame'));
    expect(await screen.findByRole('button', { name: 'Starting the Editor…' })).toBeDisabled();
    expect(capture).toHaveBeenCalledWith('p1');
    expect(screen.getByText(NATIVE_TEXTS.unity.slowNotice)).toBeInTheDocument();
    await act(async () => first.resolve(picture('ok: play mode ran 60 frames without errors')));
    expect(screen.getByRole('img', { name: "The main camera's view in play mode" }).getAttribute('src')).toBe('blob:frame-1');
    expect(screen.getByText('play mode ran 60 frames without errors')).not.toHaveAttribute('role', 'alert');
    expect(screen.queryByText(NATIVE_TEXTS.unity.slowNotice)).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Capture a frame' }));
    expect(await screen.findByRole('button', { name: 'Rendering…' })).toBeDisabled();
    expect(screen.queryByText(NATIVE_TEXTS.unity.slowNotice)).toBeNull();
    await act(async () => second.resolve(picture('failed: play mode logged 2 errors')));
    expect(screen.getByRole('img').getAttribute('src')).toBe('blob:frame-2');
    expect(revoked).toEqual(['blob:frame-1']);
    expect(screen.getByRole('alert')).toHaveTextContent(/^play mode logged 2 errors$/);
  });

  it('shows a failed capture or open-editor call in red, over the last check', async () => {
    vi.spyOn(agentApi, 'toolchains').mockResolvedValue(EVERYTHING);
    vi.spyOn(agentApi.projects, 'capture')
      .mockResolvedValueOnce(picture('ok: the level was built'))
      .mockRejectedValueOnce(new Error('Unreal Engine 5.4.4 stopped with exit code 1 before the picture was taken.'));
    const openEditor = vi.spyOn(agentApi.projects, 'openEditor').mockRejectedValue(new Error('UnrealEditor could not be started.'));
    renderPane('unreal');

    fireEvent.click(await enabledButton('Take a picture'));
    expect(await screen.findByText('the level was built')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Take a picture' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('stopped with exit code 1');
    expect(screen.queryByText('the level was built')).toBeNull();
    expect(screen.getByRole('img', { name: "The game, from where the person's eyes start" })).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Open in Unreal Engine' }));
    expect(await screen.findByText('UnrealEditor could not be started.')).toBeInTheDocument();
    expect(openEditor).toHaveBeenCalledWith('p1');
  });
});

describe('Build for headset', () => {
  it.each<[BuildStatus, string, boolean, string | null, boolean]>([
    [{ state: 'idle', message: '' }, 'Build for headset', false, null, false],
    [{ state: 'building', message: 'Building the Android app…' }, 'Building…', true, 'Building the Android app…', false],
    [{ state: 'installing', message: 'Built Builds/Game.apk; installing it on the headset…' }, 'Installing…', true, 'Built Builds/Game.apk; installing it on the headset…', false],
    [{ state: 'done', message: 'Built Builds/Game.apk; no headset is connected, so it was not installed.' }, 'Build for headset', false, 'Built Builds/Game.apk; no headset is connected, so it was not installed.', false],
    [{ state: 'failed', message: 'Gradle build failed' }, 'Build for headset', false, 'Gradle build failed', true],
  ])('%o: the button reads "%s"', async (status, label, disabled, message, red) => {
    vi.spyOn(agentApi, 'toolchains').mockResolvedValue(EVERYTHING);
    vi.spyOn(agentApi.projects, 'buildStatus').mockResolvedValue(status);
    renderPane('unity');
    const button = await screen.findByRole('button', { name: label });
    await vi.waitFor(() => expect(button.hasAttribute('disabled')).toBe(disabled));
    if (message === null) return;
    const shown = screen.getByText(message, { selector: 'span' });
    expect(shown.getAttribute('title')).toBe(message);
    expect(shown.className.includes('nativeError')).toBe(red);
  });

  it('builds with install on and reads the status again at once', async () => {
    vi.spyOn(agentApi, 'toolchains').mockResolvedValue(EVERYTHING);
    const status = vi
      .spyOn(agentApi.projects, 'buildStatus')
      .mockResolvedValueOnce({ state: 'idle', message: '' })
      .mockResolvedValue({ state: 'building', message: 'Building the Android app…' });
    const build = vi.spyOn(agentApi.projects, 'build').mockResolvedValue({});
    renderPane('unreal');

    fireEvent.click(await enabledButton('Build for headset'));
    expect(await screen.findByRole('button', { name: 'Building…' })).toBeDisabled();
    expect(build).toHaveBeenCalledWith('p1', true);
    expect(status).toHaveBeenCalledTimes(2);
  });

  it('is disabled while the packages install, and shows why a build could not start', async () => {
    vi.spyOn(agentApi, 'toolchains').mockResolvedValue(EVERYTHING);
    vi.spyOn(agentApi.projects, 'build').mockRejectedValue(new Error('This project is being built already.'));
    const view = renderPane('unity', { installing: true });
    expect(await screen.findByRole('button', { name: 'Build for headset' })).toBeDisabled();
    view.unmount();

    renderPane('unity');
    fireEvent.click(await enabledButton('Build for headset'));
    expect(await screen.findByRole('alert')).toHaveTextContent('This project is being built already.');
  });
});
