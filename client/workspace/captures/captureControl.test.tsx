import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import type { FrameChannel, FromFrame, ToFrame } from '../preview/frameMessages';
import { CaptureControl, PICTURE_TIMEOUT_MS } from './captureControl';
import { downloadPicture, pictureAsPng } from './pictureFiles';

vi.mock('./pictureFiles', async (original) => ({
  ...(await original<typeof import('./pictureFiles')>()),
  pictureAsPng: vi.fn(),
  downloadPicture: vi.fn(),
}));

const JPEG = 'data:image/jpeg;base64,/9j/first';
const PNG = 'data:image/png;base64,iVBORfirst';

/** A frame of one preview generation that the test answers by hand. */
function fakeChannel() {
  const listeners = new Set<(message: FromFrame) => void>();
  const posted: ToFrame[] = [];
  const channel: FrameChannel & { send(message: FromFrame): void; posted: ToFrame[]; reload: ReturnType<typeof vi.fn<() => void>> } = {
    posted,
    post: (message) => posted.push(message),
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    reload: vi.fn<() => void>(),
    send: (message) => act(() => listeners.forEach((listener) => listener(message))),
  };
  return channel;
}

function renderControl(publishedUrl?: string) {
  const channel = fakeChannel();
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const invalidated = vi.spyOn(client, 'invalidateQueries');
  render(
    <QueryClientProvider client={client}>
      <CaptureControl channel={channel} projectId="p1" projectName="My XR scene" publishedUrl={publishedUrl} />
    </QueryClientProvider>,
  );
  const invalidatedKeys = () => invalidated.mock.calls.map(([filters]) => filters?.queryKey);
  return { channel, invalidatedKeys };
}

const captureButton = () => screen.getByRole('button', { name: 'Capture' });
const dialog = () => screen.getByRole('dialog', { name: 'A capture of the preview' });
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => {
  // Time moves on by itself for the queries and the waits; the picture timeout is moved on by hand.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], shouldAdvanceTime: true });
  vi.mocked(pictureAsPng).mockResolvedValue(PNG);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the capture control', () => {
  it('waits for the frame, then opens the dialog with its picture', async () => {
    const { channel } = renderControl();
    expect(captureButton()).toHaveAttribute(
      'title',
      "Take a picture of what the preview shows now: keep it, share it, or make it the project's picture",
    );
    fireEvent.click(captureButton());
    expect(channel.posted).toEqual([{ op: 'picture' }]);
    expect(captureButton()).toBeDisabled();
    advance(PICTURE_TIMEOUT_MS - 1);
    expect(screen.queryByText(/cannot take pictures yet/)).toBeNull();
    channel.send({ op: 'picture', jpeg: JPEG });
    expect(captureButton()).toBeEnabled();
    expect(within(dialog()).getByRole('img', { name: 'What the preview showed' })).toHaveAttribute('src', JPEG);
    // The answer stopped the clock: running out now changes nothing.
    advance(PICTURE_TIMEOUT_MS);
    expect(screen.queryByText(/cannot take pictures yet/)).toBeNull();
  });

  it('offers to update a frame that does not answer, then loads the page again', async () => {
    const { channel } = renderControl();
    let finish!: () => void;
    const update = vi.spyOn(agentApi.captures, 'updateTools').mockReturnValue(new Promise((resolve) => (finish = () => resolve({}))));
    fireEvent.click(captureButton());
    advance(PICTURE_TIMEOUT_MS);
    expect(screen.getByText(/^This project's preview cannot take pictures yet\./)).toBeVisible();
    expect(captureButton()).toBeEnabled();
    // A picture arriving after the user was told the frame cannot take one opens nothing.
    channel.send({ op: 'picture', jpeg: JPEG });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Update it' }));
    expect(await screen.findByRole('button', { name: 'Updating…' })).toBeDisabled();
    expect(update).toHaveBeenCalledWith('p1');
    finish();
    await vi.waitFor(() => expect(channel.reload).toHaveBeenCalledTimes(1));
    await vi.waitFor(() => expect(screen.queryByText(/cannot take pictures yet/)).toBeNull());
  });

  it('shows a failed update after its button and stays offering it', async () => {
    const { channel } = renderControl();
    vi.spyOn(agentApi.captures, 'updateTools').mockRejectedValue(new Error('The project has no package.json.'));
    fireEvent.click(captureButton());
    advance(PICTURE_TIMEOUT_MS);
    fireEvent.click(screen.getByRole('button', { name: 'Update it' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('The project has no package.json.');
    expect(screen.getByRole('button', { name: 'Update it' })).toBeEnabled();
    expect(channel.reload).not.toHaveBeenCalled();
  });
});

describe('the capture dialog', () => {
  async function openDialog(publishedUrl?: string) {
    const rendered = renderControl(publishedUrl);
    fireEvent.click(captureButton());
    rendered.channel.send({ op: 'picture', jpeg: JPEG });
    expect(dialog()).toBeVisible();
    return rendered;
  }

  it('makes the picture the project’s picture as a PNG, once, and marks the pictures stale', async () => {
    const setCover = vi.spyOn(agentApi.captures, 'setCover').mockResolvedValue({});
    const { invalidatedKeys } = await openDialog('https://tessary.app/a/k3x9');
    const use = within(dialog()).getByRole('button', { name: "Use as the project's picture" });
    expect(use).toHaveAttribute('title', 'Lists and your published app show this picture. It can be changed once in ten seconds.');
    fireEvent.click(use);
    expect(await within(dialog()).findByRole('button', { name: "It is the project's picture" })).toBeDisabled();
    expect(pictureAsPng).toHaveBeenCalledWith(JPEG);
    expect(setCover).toHaveBeenCalledWith('p1', PNG);
    expect(within(dialog()).getByText('Your published app shows it the next time you publish.')).toBeVisible();
    expect(invalidatedKeys()).toEqual(expect.arrayContaining([agentKeys.captures('p1'), agentKeys.cover('p1')]));
  });

  it('keeps the picture as received, and says nothing about publishing an unpublished project', async () => {
    const save = vi.spyOn(agentApi.captures, 'save').mockResolvedValue({});
    vi.spyOn(agentApi.captures, 'setCover').mockResolvedValue({});
    const { invalidatedKeys } = await openDialog();
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Keep in Captures' }));
    expect(await within(dialog()).findByRole('button', { name: 'Kept in Captures' })).toBeDisabled();
    expect(save).toHaveBeenCalledWith('p1', JPEG);
    expect(invalidatedKeys()).toEqual(expect.arrayContaining([agentKeys.captures('p1'), agentKeys.cover('p1')]));
    fireEvent.click(within(dialog()).getByRole('button', { name: "Use as the project's picture" }));
    await within(dialog()).findByRole('button', { name: "It is the project's picture" });
    expect(screen.queryByText('Your published app shows it the next time you publish.')).toBeNull();
  });

  it.each([
    ['the cover', "Use as the project's picture", 'setCover' as const, 'The picture can be changed once in ten seconds.'],
    ['the keeping', 'Keep in Captures', 'save' as const, 'The disk is full.'],
  ])('shows a refusal of %s in amber, and the button stays offered', async (_, name, call, message) => {
    vi.spyOn(agentApi.captures, call).mockRejectedValue(new Error(message));
    await openDialog();
    fireEvent.click(within(dialog()).getByRole('button', { name }));
    expect(await within(dialog()).findByRole('alert')).toHaveTextContent(message);
    expect(within(dialog()).getByRole('button', { name })).toBeEnabled();
  });

  it('cannot make an unreadable picture the project’s picture', async () => {
    vi.mocked(pictureAsPng).mockRejectedValue(new Error('The picture could not be read.'));
    const setCover = vi.spyOn(agentApi.captures, 'setCover').mockResolvedValue({});
    await openDialog();
    fireEvent.click(within(dialog()).getByRole('button', { name: "Use as the project's picture" }));
    expect(await within(dialog()).findByRole('alert')).toHaveTextContent('The picture could not be read.');
    expect(setCover).not.toHaveBeenCalled();
  });

  it('downloads the picture under the project’s name and the moment of the download', async () => {
    await openDialog();
    vi.setSystemTime(new Date('2025-03-04T10:20:30Z'));
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Download' }));
    expect(downloadPicture).toHaveBeenCalledWith(JPEG, 'my-xr-scene-2025-03-04-10-20-30.jpg');
  });

  it('takes the picture again in a fresh dialog, where the last picture’s cover does not show as set', async () => {
    vi.spyOn(agentApi.captures, 'setCover').mockResolvedValue({});
    const { channel } = await openDialog();
    fireEvent.click(within(dialog()).getByRole('button', { name: "Use as the project's picture" }));
    await within(dialog()).findByRole('button', { name: "It is the project's picture" });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Take it again' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(channel.posted).toEqual([{ op: 'picture' }, { op: 'picture' }]);
    expect(captureButton()).toBeDisabled();
    channel.send({ op: 'picture', jpeg: 'data:image/jpeg;base64,/9j/second' });
    expect(within(dialog()).getByRole('img')).toHaveAttribute('src', 'data:image/jpeg;base64,/9j/second');
    expect(within(dialog()).getByRole('button', { name: "Use as the project's picture" })).toBeEnabled();
    expect(within(dialog()).getByRole('button', { name: 'Keep in Captures' })).toBeEnabled();
  });

  it.each([
    ['its close button', () => fireEvent.click(within(dialog()).getByRole('button', { name: 'Close without keeping it' }))],
    ['Close', () => fireEvent.click(within(dialog()).getByRole('button', { name: 'Close' }))],
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
    ['a click outside', () => fireEvent.click(dialog().parentElement as HTMLElement)],
  ])('closes by %s, and a click inside does not', async (_, close) => {
    const save = vi.spyOn(agentApi.captures, 'save').mockResolvedValue({});
    await openDialog();
    fireEvent.click(within(dialog()).getByRole('img'));
    expect(dialog()).toBeVisible();
    close();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(save).not.toHaveBeenCalled();
  });
});
