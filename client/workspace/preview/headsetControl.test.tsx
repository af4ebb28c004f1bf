import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import QRCode from 'qrcode';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { agentApi } from '../../core/agent/api/agentApi';
import type { HeadsetDevices } from '../../core/agent/api/generalTypes';
import type { HeadsetState } from '../../core/agent/api/projectTypes';
import { agentKeys } from '../../core/agent/api/keys';
import { HEADSET_DEVICES_POLL_MS, HeadsetControl, NO_ADB, NO_HEADSET, SHARE_INTRO, SHARE_NOTE } from './headsetControl';

vi.mock('qrcode', () => ({
  default: { toDataURL: vi.fn(async (text: string) => `data:image/png;qr,${text}`) },
}));

const NONE: HeadsetDevices = { adb: true, devices: [] };

function renderControl() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const invalidated = vi.spyOn(client, 'invalidateQueries');
  render(
    <QueryClientProvider client={client}>
      <HeadsetControl projectId="p1" />
    </QueryClientProvider>,
  );
  const invalidatedKeys = () => invalidated.mock.calls.map(([filters]) => filters?.queryKey);
  return { client, invalidatedKeys };
}

const headsetButton = () => screen.getByRole('button', { name: 'Headset' });
const popover = () => screen.getByRole('dialog', { name: 'Open on a headset' });
const wifi = () => within(screen.getByRole('region', { name: 'Same Wi-Fi' }));
const usb = () => within(screen.getByRole('region', { name: 'USB' }));
const qr = () => wifi().getByRole('img', { name: 'QR code for the headset link' });
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function sharedOn(...urls: string[]): HeadsetState {
  return { lan: { urls } };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], shouldAdvanceTime: true });
  vi.spyOn(agentApi.projects, 'headset').mockResolvedValue({});
  vi.spyOn(agentApi, 'headsetDevices').mockResolvedValue(NONE);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the headset control', () => {
  it('toggles its popover, and asks for devices every 3000 ms only while it is open', async () => {
    renderControl();
    expect(headsetButton()).toHaveAttribute('title', 'Open this preview on a real headset');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(agentApi.headsetDevices).not.toHaveBeenCalled();

    fireEvent.click(headsetButton());
    expect(popover()).toHaveTextContent('Open on a headset');
    await waitFor(() => expect(agentApi.headsetDevices).toHaveBeenCalledTimes(1));
    expect(agentApi.projects.headset).toHaveBeenCalledWith('p1');
    await advance(HEADSET_DEVICES_POLL_MS);
    await waitFor(() => expect(agentApi.headsetDevices).toHaveBeenCalledTimes(2));

    fireEvent.click(within(popover()).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await advance(HEADSET_DEVICES_POLL_MS * 3);
    expect(agentApi.headsetDevices).toHaveBeenCalledTimes(2);

    fireEvent.click(headsetButton());
    expect(popover()).toBeInTheDocument();
    fireEvent.click(headsetButton());
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the Same Wi-Fi section', () => {
  it('shares on request, then shows the address as a QR code without a menu for one address', async () => {
    let finish = () => {};
    const share = vi
      .spyOn(agentApi.projects, 'shareLan')
      .mockReturnValue(new Promise((resolve) => (finish = () => resolve({}))));
    const { invalidatedKeys } = renderControl();
    fireEvent.click(headsetButton());
    expect(wifi().getByText(SHARE_INTRO)).toBeInTheDocument();

    fireEvent.click(wifi().getByRole('button', { name: 'Share on Wi-Fi' }));
    await waitFor(() => expect(share).toHaveBeenCalledWith('p1'));
    expect(wifi().getByRole('button', { name: 'Starting…' })).toBeDisabled();

    vi.mocked(agentApi.projects.headset).mockResolvedValue(sharedOn('https://192.168.1.20:41234/'));
    await act(async () => finish());
    await waitFor(() => expect(qr()).toHaveAttribute('src', 'data:image/png;qr,https://192.168.1.20:41234/'));
    expect(invalidatedKeys()).toContainEqual(agentKeys.headset('p1'));
    expect(qr()).toHaveAttribute('width', '220');
    expect(QRCode.toDataURL).toHaveBeenCalledWith('https://192.168.1.20:41234/', { margin: 1, width: 220 });
    expect(wifi().queryByRole('combobox')).toBeNull();
    expect(wifi().getByText(SHARE_NOTE)).toBeInTheDocument();
    expect(wifi().queryByText(SHARE_INTRO)).toBeNull();
  });

  it('shows why sharing failed, in red, and keeps the button', async () => {
    vi.spyOn(agentApi.projects, 'shareLan').mockRejectedValue(new Error('This computer is not connected to a network.'));
    renderControl();
    fireEvent.click(headsetButton());
    fireEvent.click(wifi().getByRole('button', { name: 'Share on Wi-Fi' }));
    const message = await wifi().findByText('This computer is not connected to a network.');
    expect(message.className).toMatch(/error/);
    expect(wifi().getByRole('button', { name: 'Share on Wi-Fi' })).toBeEnabled();
  });

  it('lets the user choose among addresses, copy the chosen one, and falls back to the last when the list shrinks', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    vi.mocked(agentApi.projects.headset).mockResolvedValue(
      sharedOn('https://10.0.0.5:41234/', 'https://192.168.1.20:41234/', 'https://172.16.0.9:41234/'),
    );
    const { client } = renderControl();
    fireEvent.click(headsetButton());
    const menu = await wifi().findByRole('combobox', { name: 'Address' });
    expect(within(menu).getAllByRole('option').map((option) => option.textContent)).toEqual([
      '10.0.0.5:41234',
      '192.168.1.20:41234',
      '172.16.0.9:41234',
    ]);
    await waitFor(() => expect(qr()).toHaveAttribute('src', 'data:image/png;qr,https://10.0.0.5:41234/'));

    fireEvent.change(menu, { target: { value: '2' } });
    await waitFor(() => expect(qr()).toHaveAttribute('src', 'data:image/png;qr,https://172.16.0.9:41234/'));
    fireEvent.click(wifi().getByRole('button', { name: 'Copy link' }));
    expect(writeText).toHaveBeenCalledWith('https://172.16.0.9:41234/');

    // The third address goes away: the last one left is shown, and with one address there is no menu.
    vi.mocked(agentApi.projects.headset).mockResolvedValue(sharedOn('https://10.0.0.5:41234/', 'https://192.168.1.20:41234/'));
    await act(() => client.invalidateQueries({ queryKey: agentKeys.headset('p1') }));
    await waitFor(() => expect(qr()).toHaveAttribute('src', 'data:image/png;qr,https://192.168.1.20:41234/'));
    expect(wifi().getByRole('combobox', { name: 'Address' })).toHaveValue('1');

    // Each address was drawn once, however often it was shown.
    const drawn = vi.mocked(QRCode.toDataURL).mock.calls.map(([text]) => text);
    expect(drawn.filter((text) => text === 'https://10.0.0.5:41234/')).toHaveLength(1);
  });

  it('stops sharing through the service and reads the state again', async () => {
    vi.mocked(agentApi.projects.headset).mockResolvedValue(sharedOn('https://192.168.1.20:41234/'));
    const stop = vi.spyOn(agentApi.projects, 'stopLan').mockResolvedValue({ stopped: true });
    const { invalidatedKeys } = renderControl();
    fireEvent.click(headsetButton());
    await waitFor(() => expect(qr()).toBeInTheDocument());
    vi.mocked(agentApi.projects.headset).mockResolvedValue({});
    fireEvent.click(wifi().getByRole('button', { name: 'Stop sharing' }));
    await waitFor(() => expect(stop).toHaveBeenCalledWith('p1'));
    expect(await wifi().findByText(SHARE_INTRO)).toBeInTheDocument();
    expect(invalidatedKeys()).toContainEqual(agentKeys.headset('p1'));
  });
});

describe('the USB section', () => {
  const cases: { name: string; report: HeadsetDevices | null; says: string }[] = [
    { name: 'no report yet', report: null, says: 'Looking for adb…' },
    { name: 'no adb', report: { adb: false, devices: [] }, says: NO_ADB },
    { name: 'nothing plugged in', report: NONE, says: NO_HEADSET },
    {
      name: "the bridge's own reason",
      report: { adb: true, devices: [], error: 'adb could not list the connected devices: cannot connect to daemon' },
      says: 'adb could not list the connected devices: cannot connect to daemon',
    },
  ];
  it.each(cases)('reads $name', async ({ report, says }) => {
    vi.mocked(agentApi.headsetDevices).mockImplementation(() => (report === null ? new Promise(() => {}) : Promise.resolve(report)));
    renderControl();
    fireEvent.click(headsetButton());
    expect(await usb().findByText(says)).toBeInTheDocument();
    expect(usb().queryByRole('button', { name: 'Open' })).toBeNull();
  });

  it('lists each device by model or serial, with what an unready one needs, and opens only ready ones', async () => {
    vi.mocked(agentApi.headsetDevices).mockResolvedValue({
      adb: true,
      devices: [
        { serial: '1WMHH815K10123', model: 'Quest 3', state: 'device' },
        { serial: '2G0YC1ZF8B0042', state: 'unauthorized' },
        { serial: '192.168.1.40:5555', model: 'A9210', state: 'offline' },
      ],
    });
    renderControl();
    fireEvent.click(headsetButton());
    const lines = await usb().findAllByRole('listitem');
    expect(lines.map((line) => line.textContent)).toEqual([
      'Quest 3Open',
      '2G0YC1ZF8B0042 (allow USB debugging in the headset)Open',
      'A9210 (offline)Open',
    ]);
    const openOf = (at: number) => within(lines[at]).getByRole('button', { name: 'Open' });
    expect(openOf(0)).toBeEnabled();
    expect(openOf(1)).toBeDisabled();
    expect(openOf(2)).toBeDisabled();
    expect(within(lines[2]).getByText('(offline)').className).toMatch(/remark/);

    let finish = () => {};
    const open = vi
      .spyOn(agentApi.projects, 'openUsb')
      .mockReturnValue(new Promise((resolve) => (finish = () => resolve({ url: 'http://localhost:5173/' }))));
    fireEvent.click(openOf(0));
    await waitFor(() => expect(open).toHaveBeenCalledWith('p1', '1WMHH815K10123'));
    expect(openOf(0)).toBeDisabled();
    await act(async () => finish());
    const done = await usb().findByText('Opened http://localhost:5173/ in the headset browser.');
    expect(done.className).toMatch(/ok/);
    expect(openOf(0)).toBeEnabled();
  });

  it('shows why opening failed, in red', async () => {
    vi.mocked(agentApi.headsetDevices).mockResolvedValue({
      adb: true,
      devices: [{ serial: '1WMHH815K10123', model: 'Quest 3', state: 'device' }],
    });
    vi.spyOn(agentApi.projects, 'openUsb').mockRejectedValue(new Error('The headset 1WMHH815K10123 is no longer connected.'));
    renderControl();
    fireEvent.click(headsetButton());
    fireEvent.click(await usb().findByRole('button', { name: 'Open' }));
    const message = await usb().findByText('The headset 1WMHH815K10123 is no longer connected.');
    expect(message.className).toMatch(/error/);
  });
});
