import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Glasses, Usb, Wifi, X } from 'lucide-react';
import QRCode from 'qrcode';
import { useEffect, useState } from 'react';
import { agentApi } from '../../core/agent/api/agentApi';
import type { HeadsetDevice } from '../../core/agent/api/generalTypes';
import { agentKeys } from '../../core/agent/api/keys';
import popoverStyles from '../history/history.module.css';
import styles from './headset.module.css';
import previewStyles from './preview.module.css';

/** How often the plugged-in headsets are asked for while the popover is open. */
export const HEADSET_DEVICES_POLL_MS = 3000;

export const HEADSET_TOOLTIP = 'Open this preview on a real headset';
export const SHARE_INTRO =
  'Share this preview on your network over HTTPS. The headset scans a QR code; edits keep hot-reloading.';
export const SHARE_NOTE =
  'First time: the headset browser warns that the connection is not private (the certificate is made on this computer). Choose Advanced → Proceed. Anyone with this link on your network sees the preview until you stop sharing.';
export const NO_ADB =
  'Install Android platform-tools (adb) and turn on developer mode on the headset to open previews over USB without certificate warnings.';
export const NO_HEADSET = 'No headset connected. Plug it in with USB and allow USB debugging in the headset.';

// QR images by address: each is drawn once and reused however often the popover opens.
const qrImages = new Map<string, Promise<string>>();

function qrImageOf(address: string): Promise<string> {
  let image = qrImages.get(address);
  if (image === undefined) {
    image = QRCode.toDataURL(address, { margin: 1, width: 220 });
    qrImages.set(address, image);
    // A failed drawing is not kept, so that the next showing tries again.
    image.catch(() => qrImages.delete(address));
  }
  return image;
}

function useQrImage(address: string): string | null {
  const [image, setImage] = useState<{ address: string; src: string } | null>(null);
  useEffect(() => {
    let current = true;
    qrImageOf(address).then(
      (src) => {
        if (current) setImage({ address, src });
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [address]);
  return image !== null && image.address === address ? image.src : null;
}

/** host:port of an address, as the address menu lists it. */
function hostOf(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return address;
  }
}

export interface HeadsetControlProps {
  projectId: string;
}

/** The toolbar's " Headset" button and its popover. */
export function HeadsetControl({ projectId }: HeadsetControlProps) {
  const [open, setOpen] = useState(false);
  return (
    <div className={popoverStyles.anchor}>
      <button
        type="button"
        className={previewStyles.tool}
        title={HEADSET_TOOLTIP}
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
      >
        <Glasses size={12} /> Headset
      </button>
      {open && <HeadsetPopover projectId={projectId} onClose={() => setOpen(false)} />}
    </div>
  );
}

interface HeadsetPopoverProps {
  projectId: string;
  onClose(): void;
}

function HeadsetPopover({ projectId, onClose }: HeadsetPopoverProps) {
  return (
    <div className={`${popoverStyles.popover} ${styles.alignRight}`} role="dialog" aria-label="Open on a headset">
      <div className={popoverStyles.heading}>
        <span>Open on a headset</span>
        <button type="button" className={popoverStyles.close} title="Close" aria-label="Close" onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <WifiSection projectId={projectId} />
      <UsbSection projectId={projectId} />
    </div>
  );
}

function WifiSection({ projectId }: { projectId: string }) {
  const queryClient = useQueryClient();
  const state = useQuery({
    queryKey: agentKeys.headset(projectId),
    queryFn: () => agentApi.projects.headset(projectId),
  });
  // The remembered choice; an index beyond a list that shrank falls back to its last address.
  const [chosen, setChosen] = useState(0);
  const stale = () => queryClient.invalidateQueries({ queryKey: agentKeys.headset(projectId) });
  const share = useMutation({ mutationFn: () => agentApi.projects.shareLan(projectId), onSuccess: stale });
  const stop = useMutation({ mutationFn: () => agentApi.projects.stopLan(projectId), onSuccess: stale });

  const urls = state.data?.lan?.urls ?? [];
  return (
    <section className={styles.section} aria-label="Same Wi-Fi">
      <div className={styles.sectionHeading}>
        <Wifi size={14} /> Same Wi-Fi
      </div>
      {urls.length > 0 ? (
        <SharedAddress
          urls={urls}
          index={Math.min(chosen, urls.length - 1)}
          onChoose={setChosen}
          stopping={stop.isPending}
          onStop={() => stop.mutate()}
        />
      ) : (
        <>
          <p className={styles.text}>{SHARE_INTRO}</p>
          <div className={styles.buttons}>
            <button
              type="button"
              className={popoverStyles.action}
              disabled={share.isPending}
              onClick={() => share.mutate()}
            >
              {share.isPending ? 'Starting…' : 'Share on Wi-Fi'}
            </button>
          </div>
        </>
      )}
      {share.error && <p className={styles.error}>{share.error.message}</p>}
      {stop.error && <p className={styles.error}>{stop.error.message}</p>}
    </section>
  );
}

interface SharedAddressProps {
  urls: readonly string[];
  index: number;
  onChoose(index: number): void;
  stopping: boolean;
  onStop(): void;
}

function SharedAddress({ urls, index, onChoose, stopping, onStop }: SharedAddressProps) {
  const address = urls[index];
  const image = useQrImage(address);
  return (
    <>
      {image === null ? (
        <div className={styles.qr} aria-busy="true" />
      ) : (
        <img className={styles.qr} src={image} width={220} height={220} alt="QR code for the headset link" />
      )}
      {urls.length > 1 && (
        <select
          className={previewStyles.menu}
          aria-label="Address"
          value={index}
          onChange={(event) => onChoose(Number(event.target.value))}
        >
          {urls.map((url, at) => (
            <option key={url} value={at}>
              {hostOf(url)}
            </option>
          ))}
        </select>
      )}
      <div className={styles.buttons}>
        <button
          type="button"
          className={popoverStyles.action}
          onClick={() => void navigator.clipboard?.writeText(address).catch(() => undefined)}
        >
          Copy link
        </button>
        <button type="button" className={popoverStyles.action} disabled={stopping} onClick={onStop}>
          Stop sharing
        </button>
      </div>
      <p className={styles.text}>{SHARE_NOTE}</p>
    </>
  );
}

function UsbSection({ projectId }: { projectId: string }) {
  const queryClient = useQueryClient();
  // Mounted only while the popover is open, so the polling stops when it closes.
  const report = useQuery({
    queryKey: agentKeys.headsetDevices(),
    queryFn: () => agentApi.headsetDevices(),
    refetchInterval: HEADSET_DEVICES_POLL_MS,
  });
  const open = useMutation({
    mutationFn: (serial: string) => agentApi.projects.openUsb(projectId, serial),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: agentKeys.headset(projectId) }),
  });

  const data = report.data;
  let body;
  if (data === undefined) {
    body = <p className={styles.text}>Looking for adb…</p>;
  } else if (!data.adb) {
    body = <p className={styles.text}>{NO_ADB}</p>;
  } else if (data.devices.length === 0) {
    body = <p className={styles.text}>{data.error ?? NO_HEADSET}</p>;
  } else {
    body = (
      <ul className={styles.devices}>
        {data.devices.map((device) => (
          <DeviceLine
            key={device.serial}
            device={device}
            disabled={device.state !== 'device' || open.isPending}
            onOpen={() => open.mutate(device.serial)}
          />
        ))}
      </ul>
    );
  }
  return (
    <section className={styles.section} aria-label="USB">
      <div className={styles.sectionHeading}>
        <Usb size={14} /> USB (Quest, Pico, Android XR)
      </div>
      {body}
      {open.data && <p className={styles.ok}>Opened {open.data.url} in the headset browser.</p>}
      {open.error && <p className={styles.error}>{open.error.message}</p>}
    </section>
  );
}

function DeviceLine({ device, disabled, onOpen }: { device: HeadsetDevice; disabled: boolean; onOpen(): void }) {
  const remark =
    device.state === 'device'
      ? null
      : device.state === 'unauthorized'
        ? '(allow USB debugging in the headset)'
        : `(${device.state})`;
  return (
    <li className={styles.device}>
      <span className={styles.deviceName}>
        {device.model !== undefined && device.model !== '' ? device.model : device.serial}
        {remark !== null && <span className={styles.remark}> {remark}</span>}
      </span>
      <button type="button" className={popoverStyles.action} disabled={disabled} onClick={onOpen}>
        Open
      </button>
    </li>
  );
}
