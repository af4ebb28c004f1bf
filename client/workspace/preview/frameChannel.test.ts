import { describe, expect, it, vi } from 'vitest';
import { acceptFrameMessage, WindowFrameChannel } from './frameChannel';

describe('acceptFrameMessage', () => {
  const frame = { name: 'frame window' };
  const other = { name: 'another window' };
  const xr = (fields: Record<string, unknown>) => ({ type: 'tessary-xr', ...fields });
  const cases: [string, { source: unknown; data: unknown }, unknown, unknown][] = [
    ['a message of the frame', { source: frame, data: xr({ op: 'ready', device: 'quest3' }) }, frame, { op: 'ready', device: 'quest3' }],
    ['an optional field missing', { source: frame, data: xr({ op: 'error' }) }, frame, { op: 'error' }],
    ['an optional field of the wrong kind', { source: frame, data: xr({ op: 'room', room: 7 }) }, frame, { op: 'room' }],
    ['the right type from another window', { source: other, data: xr({ op: 'ready' }) }, frame, null],
    ['the right type with no source', { source: null, data: xr({ op: 'ready' }) }, frame, null],
    ['before any frame is there', { source: null, data: xr({ op: 'ready' }) }, null, null],
    ['another type from the frame', { source: frame, data: { type: 'webpackOk', op: 'ready' } }, frame, null],
    ['no type', { source: frame, data: { op: 'ready' } }, frame, null],
    ['no op', { source: frame, data: xr({}) }, frame, null],
    ['an op this client does not read', { source: frame, data: xr({ op: 'tree-please' }) }, frame, null],
    ['a pick without an id', { source: frame, data: xr({ op: 'picked', source: 'src/A.jsx:1:1-1:2' }) }, frame, null],
    ['a tree without a list', { source: frame, data: xr({ op: 'tree', nodes: 'none' }) }, frame, null],
    ['a bare string', { source: frame, data: 'tessary-xr' }, frame, null],
    ['no data', { source: frame, data: null }, frame, null],
    [
      'a tree whose odd items are left out or filled in',
      {
        source: frame,
        data: xr({ op: 'tree', nodes: [null, { name: 'no id' }, { id: 'a', parent: 3, visible: 0, rig: 'yes', position: [1, 2, 3] }] }),
      },
      frame,
      { op: 'tree', nodes: [{ id: 'a', parent: null, name: '', type: '', visible: true, rig: false }] },
    ],
    [
      'a recording, with snapshot positions and colours',
      {
        source: frame,
        data: xr({
          op: 'recording',
          recording: { frames: [] },
          frames: 'many',
          scene: [{ id: 'a', parent: null, name: 'cube', type: 'Mesh', visible: true, rig: false, position: [1, 2, 3], color: '#ff0000' }],
        }),
      },
      frame,
      {
        op: 'recording',
        recording: { frames: [] },
        frames: null,
        mode: null,
        room: null,
        screenshot: null,
        scene: [{ id: 'a', parent: null, name: 'cube', type: 'Mesh', visible: true, rig: false, position: [1, 2, 3], color: '#ff0000' }],
      },
    ],
  ];
  it.each(cases)('%s', (_name, event, frameWindow, expected) => {
    expect(acceptFrameMessage(event, frameWindow)).toEqual(expected);
  });
});

describe('WindowFrameChannel', () => {
  it('posts with the preview type to any origin and hands on only the current frame’s messages', () => {
    const frameWindow = { postMessage: vi.fn() } as unknown as Window;
    const channel = new WindowFrameChannel(window, 'http://127.0.0.1:5173/');
    channel.open();
    const frame = { contentWindow: frameWindow, src: 'http://127.0.0.1:5173/' };
    channel.attach(frame);
    channel.post({ op: 'select', id: 'a' });
    expect(frameWindow.postMessage).toHaveBeenCalledWith({ type: 'tessary-xr', op: 'select', id: 'a' }, '*');

    const heard = vi.fn();
    const stop = channel.subscribe(heard);
    const send = (source: unknown, data: unknown) =>
      window.dispatchEvent(fakeMessage(source, data));
    send(frameWindow, { type: 'tessary-xr', op: 'room', room: 'music_room' });
    send(window, { type: 'tessary-xr', op: 'room', room: 'office_small' });
    expect(heard.mock.calls).toEqual([[{ op: 'room', room: 'music_room' }]]);

    stop();
    send(frameWindow, { type: 'tessary-xr', op: 'room', room: 'music_room' });
    expect(heard).toHaveBeenCalledTimes(1);

    channel.subscribe(heard);
    channel.close();
    send(frameWindow, { type: 'tessary-xr', op: 'room', room: 'music_room' });
    expect(heard).toHaveBeenCalledTimes(1);
  });
});

/** A message event whose source is any object (jsdom accepts only its own windows as sources). */
function fakeMessage(source: unknown, data: unknown): MessageEvent {
  const event = new MessageEvent('message', { data });
  Object.defineProperty(event, 'source', { value: source });
  return event;
}
