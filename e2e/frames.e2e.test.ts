// The workspace shows project previews in frames served by the agent service on 127.0.0.1. Such a frame may
// load; a frame from anywhere else may not; and no frame, not even an allowed one, can reach the host.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type HostUnderTest, startHost } from './harness/host.ts';
import { addFrame, type FrameMessage, FrameServer, frameEvents, installFrameCollector } from './harness/frame-server.ts';
import { waitFor } from './harness/wait.ts';

describe('frames in the window', () => {
  let host: HostUnderTest;
  let frames: FrameServer;
  let token: string;

  beforeAll(async () => {
    frames = await FrameServer.start();
    host = await startHost();
    token = host.agent.env.TESSARY_SIDECAR_TOKEN ?? '';
    await host.session.waitForHtmlData('agent', 'ready');
    await host.session.run(installFrameCollector);
  });

  afterAll(async () => {
    await host?.stop();
    await frames?.stop();
  });

  const events = () => host.session.run(frameEvents);
  const messagesFrom = async (label: string): Promise<FrameMessage[]> =>
    (await events()).messages.filter((message) => message.label === label);

  it('a preview on 127.0.0.1 loads, while localhost and other addresses are blocked', async () => {
    const blocked = [
      { label: 'named-localhost', host: 'localhost' },
      ...frames.alsoOn.map((address) => ({ label: `other-${address.replace(/\W/g, '')}`, host: address })),
    ];
    await host.session.run(addFrame, frames.url('127.0.0.1', 'preview'), 'preview');
    for (const frame of blocked) await host.session.run(addFrame, frames.url(frame.host, frame.label), frame.label);

    await waitFor(async () => (await messagesFrom('preview')).some((m) => m.type === 'loaded'), {
      what: 'the 127.0.0.1 frame to load',
    });
    const violations = await waitFor(
      async () => {
        const seen = (await events()).violations;
        return seen.length >= blocked.length ? seen : undefined;
      },
      { what: `${blocked.length} frame-src violations` },
    );
    expect(violations.map((v) => v.directive)).toEqual(blocked.map(() => 'frame-src'));
    expect(violations.map((v) => new URL(v.blockedURI).host).sort()).toEqual(
      blocked.map((frame) => new URL(frames.url(frame.host, frame.label)).host).sort(),
    );
    for (const frame of blocked) {
      expect(frames.requested(frame.label), `requests for the ${frame.host} frame`).toEqual([]);
      expect(await messagesFrom(frame.label)).toEqual([]);
    }
  });

  it('a frame on 127.0.0.1 cannot call a host command by any way it has', async () => {
    await host.session.run(addFrame, frames.url('127.0.0.1', 'probe-bridge'), 'probe-bridge');
    const report = await waitFor(async () => (await messagesFrom('probe-bridge')).find((m) => m.type === 'report')?.report, {
      what: 'the probe frame to report',
    });
    expect(report).toMatchObject({
      webkit: 'undefined',
      reachableHandlers: [],
      bridgeInFrame: 'undefined',
      parentBridge: 'SecurityError',
      topInvoke: 'SecurityError',
      topWindowEvent: 'SecurityError',
      topDocument: 'SecurityError',
      relayReplies: [],
    });
    // whatever the frame heard back from the page must not carry the agent's address or token
    const heard = JSON.stringify(await messagesFrom('probe-bridge'));
    expect(heard).not.toContain(token);
  });
});
