import { describe, expect, it, vi } from 'vitest';
import { acceptFrameMessage, WindowFrameChannel } from './frameChannel';

describe('acceptFrameMessage', () => {
  const frame = { name: 'frame window' };
  const other = { name: 'another window' };
  const cases: [string, { source: unknown; data: unknown }, unknown, boolean][] = [
    ['a message of the frame', { source: frame, data: { type: 'tessary-xr', op: 'ready', device: 'quest3' } }, frame, true],
    ['a message with fields only the op needs', { source: frame, data: { type: 'tessary-xr', op: 'error' } }, frame, true],
    ['the right type from another window', { source: other, data: { type: 'tessary-xr', op: 'ready' } }, frame, false],
    ['the right type with no source', { source: null, data: { type: 'tessary-xr', op: 'ready' } }, frame, false],
    ['before any frame is there', { source: null, data: { type: 'tessary-xr', op: 'ready' } }, null, false],
    ['another type from the frame', { source: frame, data: { type: 'webpackOk', op: 'ready' } }, frame, false],
    ['no type', { source: frame, data: { op: 'ready' } }, frame, false],
    ['no op', { source: frame, data: { type: 'tessary-xr' } }, frame, false],
    ['an op that is not text', { source: frame, data: { type: 'tessary-xr', op: 3 } }, frame, false],
    ['a bare string', { source: frame, data: 'tessary-xr' }, frame, false],
    ['no data', { source: frame, data: null }, frame, false],
  ];
  it.each(cases)('%s', (_name, event, frameWindow, accepted) => {
    expect(acceptFrameMessage(event, frameWindow)).toEqual(accepted ? event.data : null);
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
    expect(heard.mock.calls).toEqual([[{ type: 'tessary-xr', op: 'room', room: 'music_room' }]]);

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
