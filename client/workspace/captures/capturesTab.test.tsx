import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { agentApi } from '../../core/agent/api/agentApi';
import { agentKeys } from '../../core/agent/api/keys';
import type { CaptureList } from '../../core/agent/api/projectTypes';
import { CapturesTab, THUMBNAIL_KEPT_MS } from './capturesTab';
import { downloadPicture, pictureAsPng } from './pictureFiles';

vi.mock('./pictureFiles', async (original) => ({
  ...(await original<typeof import('./pictureFiles')>()),
  pictureAsPng: vi.fn(),
  downloadPicture: vi.fn(),
}));

const LIST: CaptureList = {
  captures: [
    { name: 'c-2.jpg', at: '2025-03-05T08:00:00Z', bytes: 2_300 },
    { name: 'c-1.jpg', at: '2025-03-04T10:20:30Z', bytes: 300 },
  ],
};
const picture = (name: string) => new Blob([name], { type: 'image/jpeg' });
const local = (at: string) => new Date(at).toLocaleString();

function renderTab(publishedUrl?: string) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const invalidated = vi.spyOn(client, 'invalidateQueries');
  const view = render(
    <QueryClientProvider client={client}>
      <CapturesTab projectId="p1" projectName="My XR scene" publishedUrl={publishedUrl} />
    </QueryClientProvider>,
  );
  return { ...view, client, invalidatedKeys: () => invalidated.mock.calls.map(([filters]) => filters?.queryKey) };
}

function agentWith(list: CaptureList, cover: 'none' | Blob = 'none') {
  const coverCall = vi.spyOn(agentApi.captures, 'cover');
  if (cover === 'none') coverCall.mockRejectedValue(new Error('This project has no picture yet.'));
  else coverCall.mockResolvedValue(cover);
  const listed = vi.spyOn(agentApi.captures, 'list').mockResolvedValue(list);
  const image = vi.spyOn(agentApi.captures, 'image').mockImplementation((_, name) => Promise.resolve(picture(name)));
  return { coverCall, listed, image };
}

beforeEach(() => {
  // jsdom keeps no object addresses; each blob gets one named after its text.
  let made = 0;
  vi.stubGlobal(
    'URL',
    class extends URL {
      static override createObjectURL = () => `blob:picture-${++made}`;
      static override revokeObjectURL = () => undefined;
    },
  );
});

afterEach(() => vi.useRealTimers());

describe('the Captures tab', () => {
  it('says how to get a picture when there is none, without retrying the missing cover', async () => {
    const { coverCall } = agentWith({ captures: [] });
    renderTab();
    expect(
      await screen.findByText('None yet. It is taken when the agent has checked the app, or choose a capture.'),
    ).toBeVisible();
    expect(await screen.findByText('Press Capture above the preview to take a picture of what you see there.')).toBeVisible();
    expect(screen.getByRole('heading', { name: 'Captures' })).toBeVisible();
    expect(screen.queryByRole('list')).toBeNull();
    expect(coverCall).toHaveBeenCalledTimes(1);
  });

  it('shows the cover and the captures in list order, each with its local time', async () => {
    const { image } = agentWith(LIST, picture('cover'));
    renderTab();
    expect(await screen.findByRole('img', { name: "The project's picture" })).toBeVisible();
    expect(screen.queryByText(/^None yet/)).toBeNull();
    expect(await screen.findByRole('heading', { name: 'Captures (2)' })).toBeVisible();
    const thumbnails = within(screen.getByRole('list')).getAllByRole('button');
    expect(thumbnails.map((thumbnail) => thumbnail.getAttribute('title'))).toEqual([
      local('2025-03-05T08:00:00Z'),
      local('2025-03-04T10:20:30Z'),
    ]);
    await vi.waitFor(() => expect(thumbnails.every((thumbnail) => !(thumbnail as HTMLButtonElement).disabled)).toBe(true));
    expect(image.mock.calls).toEqual([
      ['p1', 'c-2.jpg'],
      ['p1', 'c-1.jpg'],
    ]);
  });

  it('keeps the thumbnails for a minute after the tab was last shown, then lets them go', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
    agentWith(LIST);
    const { client, unmount } = renderTab();
    await vi.waitFor(() => expect(client.getQueryData(agentKeys.capture('p1', 'c-1.jpg'))).toBeInstanceOf(Blob));
    unmount();
    act(() => vi.advanceTimersByTime(THUMBNAIL_KEPT_MS - 1000));
    expect(client.getQueryData(agentKeys.capture('p1', 'c-1.jpg'))).toBeInstanceOf(Blob);
    act(() => vi.advanceTimersByTime(2000));
    expect(client.getQueryData(agentKeys.capture('p1', 'c-1.jpg'))).toBeUndefined();
    expect(THUMBNAIL_KEPT_MS).toBe(60_000);
  });
});

describe('the capture viewer', () => {
  async function openViewer(name = local('2025-03-04T10:20:30Z')) {
    const rendered = renderTab();
    const thumbnail = await screen.findByRole('button', { name: `The capture of ${name}` });
    await vi.waitFor(() => expect(thumbnail).toBeEnabled());
    fireEvent.click(thumbnail);
    return { ...rendered, viewer: screen.getByRole('dialog', { name: 'A capture' }) };
  }

  it('shows the picture with its time and size, and downloads it under its own time', async () => {
    agentWith(LIST);
    const { viewer } = await openViewer();
    expect(within(viewer).getByRole('img')).toHaveAttribute('src', expect.stringMatching(/^blob:/));
    expect(within(viewer).getByText(`${local('2025-03-04T10:20:30Z')} · 1 KB`)).toBeVisible();
    fireEvent.click(within(viewer).getByRole('button', { name: 'Download' }));
    expect(downloadPicture).toHaveBeenCalledWith(expect.any(Blob), 'my-xr-scene-2025-03-04-10-20-30.jpg');
    expect(await (vi.mocked(downloadPicture).mock.calls[0]?.[0] as Blob).text()).toBe('c-1.jpg');
  });

  it('makes the stored picture the project’s picture as a PNG and marks the pictures stale', async () => {
    agentWith(LIST);
    vi.mocked(pictureAsPng).mockResolvedValue('data:image/png;base64,iVBOR');
    const setCover = vi.spyOn(agentApi.captures, 'setCover').mockResolvedValue({});
    const { viewer, invalidatedKeys } = await openViewer();
    fireEvent.click(within(viewer).getByRole('button', { name: "Use as the project's picture" }));
    expect(await within(viewer).findByRole('button', { name: "It is the project's picture" })).toBeDisabled();
    expect(await (vi.mocked(pictureAsPng).mock.calls[0]?.[0] as Blob).text()).toBe('c-1.jpg');
    expect(setCover).toHaveBeenCalledWith('p1', 'data:image/png;base64,iVBOR');
    expect(invalidatedKeys()).toEqual(expect.arrayContaining([agentKeys.captures('p1'), agentKeys.cover('p1')]));
  });

  it('shows a refused cover change in amber', async () => {
    agentWith(LIST);
    vi.mocked(pictureAsPng).mockResolvedValue('data:image/png;base64,iVBOR');
    vi.spyOn(agentApi.captures, 'setCover').mockRejectedValue(new Error('The picture can be changed once in ten seconds.'));
    const { viewer } = await openViewer();
    fireEvent.click(within(viewer).getByRole('button', { name: "Use as the project's picture" }));
    expect(await within(viewer).findByRole('alert')).toHaveTextContent('The picture can be changed once in ten seconds.');
  });

  it.each([
    ['removes the capture once confirmed and closes', true],
    ['keeps the capture when the question is declined', false],
  ])('%s', async (_, confirmed) => {
    agentWith(LIST);
    const asked = vi.spyOn(window, 'confirm').mockReturnValue(confirmed);
    const remove = vi.spyOn(agentApi.captures, 'remove').mockResolvedValue({});
    const { viewer, invalidatedKeys } = await openViewer();
    fireEvent.click(within(viewer).getByRole('button', { name: 'Remove' }));
    expect(asked).toHaveBeenCalledWith('Remove this capture?');
    if (confirmed) {
      await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
      expect(remove).toHaveBeenCalledWith('p1', 'c-1.jpg');
      expect(invalidatedKeys()).toEqual(expect.arrayContaining([agentKeys.captures('p1'), agentKeys.cover('p1')]));
    } else {
      expect(remove).not.toHaveBeenCalled();
      expect(screen.getByRole('dialog', { name: 'A capture' })).toBeVisible();
    }
  });

  it.each([
    ['Close', () => fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close' }))],
    ['a click outside', () => fireEvent.click(screen.getByRole('dialog').parentElement as HTMLElement)],
  ])('closes by %s', async (_, close) => {
    agentWith(LIST);
    await openViewer();
    close();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the share section', () => {
  it.each([
    ['an unpublished project', undefined, 'My XR scene · made with Tessary, via https://tessary.dev'],
    [
      'a published project',
      'https://tessary.app/a/k3x9',
      'My XR scene https://tessary.app/a/k3x9 · made with Tessary, via https://tessary.dev',
    ],
  ])('offers the text of %s to copy and to post', async (_, url, text) => {
    agentWith({ captures: [] });
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const opened = vi.spyOn(window, 'open').mockReturnValue(null);
    renderTab(url);
    const share = screen.getByRole('region', { name: 'Share it' });
    expect(within(share).getByText(text)).toBeVisible();
    expect(within(share).getByText('Download the picture and attach it to the post.')).toBeVisible();
    fireEvent.click(within(share).getByRole('button', { name: 'Copy the text' }));
    expect(await within(share).findByRole('button', { name: 'Copied' })).toBeVisible();
    expect(writeText).toHaveBeenCalledWith(text);
    fireEvent.click(within(share).getByRole('button', { name: 'Post on X' }));
    fireEvent.click(within(share).getByRole('button', { name: 'Post on LinkedIn' }));
    await vi.waitFor(() => expect(opened).toHaveBeenCalledTimes(2));
    const [x, linkedIn] = opened.mock.calls.map(([address]) => new URL(String(address)));
    expect(x?.pathname).toBe('/intent/post');
    expect(x?.searchParams.get('text')).toBe(text);
    expect(linkedIn?.pathname).toBe('/feed/');
    expect(linkedIn?.searchParams.get('shareActive')).toBe('true');
    expect(linkedIn?.searchParams.get('text')).toBe(text);
  });
});
