import { Circle, ListTree, Square } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import type { CursorFeed } from '../editor/cursorFeed';
import { DEVICES, fixtureEntries, ROOMS, roomLabel } from './fixtures';
import { WindowFrameChannel } from './frameChannel';
import type { FrameChannel, SceneNode, ToFrame } from './frameMessages';
import { SceneTree } from './sceneTree';
import { useFixtureRecorder } from './useFixtureRecorder';
import styles from './preview.module.css';

/** The frame's feature permissions: the emulated headset needs motion sensors and XR. */
export const FRAME_PERMISSIONS = 'xr-spatial-tracking; accelerometer; gyroscope; magnetometer; fullscreen';
export const FRAME_SANDBOX = 'allow-forms allow-scripts allow-same-origin';

export interface LivePreviewProps {
  readonly projectId: string;
  /** The development server's address. */
  readonly address: string;
  /** The project's files (the fixture menu lists the fixtures among them). */
  readonly files: readonly string[] | undefined;
  readonly sceneOpen: boolean;
  onSceneOpen(open: boolean): void;
  /** The object picked in the preview or chosen in the tree. */
  readonly pickedObject: string | null;
  onPick(id: string, source: string | undefined): void;
  /** The editor's cursor, outlined in the preview when it is in a .jsx or .tsx file. */
  readonly cursor: CursorFeed;
  /** The Capture control, given this generation's channel. */
  readonly capture?: (channel: FrameChannel) => ReactNode;
  /** The Headset control, given this generation's channel. */
  readonly headset?: (channel: FrameChannel) => ReactNode;
}

/** The message that outlines what is written on the cursor's line, or none for a file without JSX. */
export function highlightMessage(path: string, line: number): ToFrame | null {
  return /\.(jsx|tsx)$/.test(path) ? { op: 'highlight', file: path, line } : null;
}

/**
 * The live preview of one generation: its toolbar and the frame, with the scene tree beside it when open.
 * The page mounts a new one for every generation, so everything here starts afresh with a new frame.
 */
export function LivePreview(props: LivePreviewProps) {
  const { projectId, address, files, sceneOpen, onSceneOpen, pickedObject, onPick, cursor, capture, headset } = props;
  const [channel] = useState(() => new WindowFrameChannel(window, address));
  const [device, setDevice] = useState<string | null>(null);
  const [room, setRoom] = useState<string | null>(null);
  const recorder = useFixtureRecorder(projectId, channel);
  const idle = recorder.phase === 'idle';
  const fixtures = useMemo(() => fixtureEntries(files), [files]);

  useEffect(() => {
    channel.open();
    return () => channel.close();
  }, [channel]);

  useEffect(
    () =>
      channel.subscribe((message) => {
        if (message.op === 'ready' && message.device !== undefined) setDevice(message.device);
        else if (message.op === 'room' && message.room !== undefined) setRoom(message.room);
        else if (message.op === 'picked') onPick(message.id, message.source);
      }),
    [channel, onPick],
  );

  useEffect(
    () =>
      cursor.subscribe((path, line) => {
        const message = highlightMessage(path, line);
        if (message !== null) channel.post(message);
      }),
    [cursor, channel],
  );

  const chooseNode = useCallback(
    (node: SceneNode) => {
      channel.post({ op: 'select', id: node.id });
      onPick(node.id, node.source);
    },
    [channel, onPick],
  );

  const attach = useCallback((frame: HTMLIFrameElement | null) => channel.attach(frame), [channel]);

  return (
    <div className={styles.preview}>
      <div className={styles.toolbar} role="toolbar" aria-label="Preview">
        <button
          type="button"
          className={styles.tool}
          aria-pressed={sceneOpen}
          title="The live scene hierarchy: click an object to outline it and open its code"
          onClick={() => onSceneOpen(!sceneOpen)}
        >
          <ListTree size={14} /> Scene
        </button>
        <span className={styles.xr} title="Enter AR/VR in the preview first, then record a play-through as a fixture">
          XR
        </span>
        {recorder.phase === 'recording' || recorder.phase === 'saving' ? (
          <button type="button" className={styles.tool} disabled={recorder.phase === 'saving'} onClick={recorder.stop}>
            <Square size={12} /> Stop &amp; save
          </button>
        ) : (
          <button type="button" className={styles.tool} disabled={!idle} onClick={recorder.record}>
            <Circle size={12} /> Record
          </button>
        )}
        {device !== null && (
          <select
            className={styles.menu}
            aria-label="Headset"
            title="Which headset is emulated. Meta VR Glasses: aim with your eyes, pinch to select, a narrower view"
            value={device}
            disabled={!idle}
            onChange={(event) => channel.post({ op: 'device', device: event.target.value })}
          >
            {!DEVICES.some((entry) => entry.key === device) && <option value={device}>{device}</option>}
            {DEVICES.map((entry) => (
              <option key={entry.key} value={entry.key}>
                {entry.label}
              </option>
            ))}
          </select>
        )}
        {room !== null && (
          <select
            className={styles.menu}
            aria-label="Room"
            title="Synthetic room of the emulated headset: AR hit tests, planes and meshes (recorded into fixtures)"
            value={room}
            disabled={!idle}
            onChange={(event) => channel.post({ op: 'room', room: event.target.value })}
          >
            {!(ROOMS as readonly string[]).includes(room) && <option value={room}>{roomLabel(room)}</option>}
            {ROOMS.map((key) => (
              <option key={key} value={key}>
                {roomLabel(key)}
              </option>
            ))}
          </select>
        )}
        {fixtures.length > 0 && (
          <select
            className={styles.menu}
            aria-label="Fixture"
            value=""
            disabled={!idle}
            onChange={(event) => {
              if (event.target.value !== '') recorder.replay(event.target.value);
            }}
          >
            <option value="">replay fixture…</option>
            {fixtures.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        )}
        <span className={styles.status} role="status" title={recorder.status}>
          {recorder.status}
        </span>
        {capture?.(channel)}
        {headset?.(channel)}
      </div>
      <div className={styles.body}>
        {sceneOpen && <SceneTree channel={channel} selected={pickedObject} onChoose={chooseNode} />}
        <iframe
          ref={attach}
          className={styles.frame}
          title="preview"
          src={address}
          sandbox={FRAME_SANDBOX}
          allow={FRAME_PERMISSIONS}
        />
      </div>
    </div>
  );
}
