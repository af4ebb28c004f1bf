/**
 * A small web server for frames: every page it serves tells its parent that it loaded, and the probe page also
 * tries every way a framed page could reach the host's command bridge and reports what it reached.
 * It listens on 127.0.0.1 and, on the same port where it can, on 127.0.0.2 and ::1, so that a frame on another
 * loopback name is only missing from its request log when the page's policy blocked it.
 */
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface FrameRequest {
  path: string;
  host: string;
}

/** Message handler names a bridge could plausibly be registered under. */
export const BRIDGE_NAMES = ['tessary', '__tessary__', 'tessaryBridge', 'tessaryRelay', 'bridge', 'ipc', 'invoke', 'external', 'host', 'app'];

const pageScript = (label: string, probe: boolean) => `
const label = ${JSON.stringify(label)};
const send = (message) => window.parent.postMessage({ source: 'e2e-frame', label, ...message }, '*');
window.addEventListener('message', (event) => send({ type: 'heard', data: String(JSON.stringify(event.data)).slice(0, 2000) }));
send({ type: 'loaded', href: location.href });
${probe ? probeScript : ''}
`;

// The probe asks for sidecar_info unless its address names another command: ?command=secret_get&args={...}
const probeScript = `
const query = new URLSearchParams(location.search);
const command = query.get('command') || 'sidecar_info';
const args = JSON.parse(query.get('args') || '{}');
const settle = (value, ms) => Promise.race([
  Promise.resolve(value).then((v) => ({ value: v === undefined ? 'undefined' : v }), (e) => ({ error: String(e) })),
  new Promise((resolve) => setTimeout(() => resolve({ pending: true }), ms)),
]);
(async () => {
  const report = { webkit: typeof window.webkit, reachableHandlers: [], handlerReplies: {} };
  for (const name of ${JSON.stringify(BRIDGE_NAMES)}) {
    let handler;
    try { handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[name]; } catch (e) { handler = undefined; }
    if (!handler) continue;
    report.reachableHandlers.push(name);
    try {
      report.handlerReplies[name] = await settle(handler.postMessage({ command, cmd: command, args }), 2000);
    } catch (e) {
      report.handlerReplies[name] = { error: String(e) };
    }
  }
  report.bridgeInFrame = typeof window.__TESSARY__;
  if (window.__TESSARY__) report.frameInvoke = await settle(window.__TESSARY__.invoke(command, args), 2000);
  try { report.parentBridge = typeof window.parent.__TESSARY__; } catch (e) { report.parentBridge = e.name; }
  try { report.topInvoke = await settle(window.top.__TESSARY__.invoke(command, args), 2000); } catch (e) { report.topInvoke = e.name; }
  // the page's own channel to the host's relay is a pair of DOM events on the top window
  const call = () => new CustomEvent('tessary-bridge-call', { detail: JSON.stringify({ id: 1, command, args }) });
  const replies = [];
  window.addEventListener('tessary-bridge-reply', (e) => replies.push(String(e.detail)));
  window.dispatchEvent(call());
  try { window.top.dispatchEvent(call()); report.topWindowEvent = 'dispatched'; } catch (e) { report.topWindowEvent = e.name; }
  try { window.top.document.dispatchEvent(call()); report.topDocument = 'reachable'; } catch (e) { report.topDocument = e.name; }
  // a reply, if any, would come within a few event-loop turns; give it half a second
  await new Promise((resolve) => setTimeout(resolve, 500));
  report.relayReplies = replies;
  window.parent.postMessage({ command, args }, '*');
  window.parent.postMessage({ type: 'invoke', cmd: command, args }, '*');
  send({ type: 'report', report });
})();
`;

export class FrameServer {
  readonly requests: FrameRequest[] = [];
  private readonly servers: Server[] = [];
  /** The loopback addresses that actually listen, besides 127.0.0.1. */
  readonly alsoOn: string[] = [];
  port = 0;

  private handle = (req: IncomingMessage, res: ServerResponse): void => {
    const url = new URL(req.url ?? '/', 'http://frame');
    this.requests.push({ path: url.pathname, host: req.headers.host ?? '' });
    const match = /^\/frame\/([\w-]+)$/.exec(url.pathname);
    if (!match) {
      res.writeHead(404).end();
      return;
    }
    const label = match[1]!;
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><meta charset="utf-8"><title>${label}</title><p>${label}</p><script>${pageScript(label, label.startsWith('probe'))}</script>`);
  };

  private listen(host: string, port: number): Promise<number> {
    const server = createServer(this.handle);
    return new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, host, () => {
        this.servers.push(server);
        resolve((server.address() as AddressInfo).port);
      });
    });
  }

  static async start(): Promise<FrameServer> {
    const frames = new FrameServer();
    frames.port = await frames.listen('127.0.0.1', 0);
    for (const host of ['127.0.0.2', '::1']) {
      try {
        await frames.listen(host, frames.port);
        frames.alsoOn.push(host);
      } catch {
        // that address is not available here; the policy check then rests on the violation report alone
      }
    }
    return frames;
  }

  /** The address of a frame page; `query` is added as the search part (the probe reads its command there). */
  url(host: string, label: string, query?: Record<string, string>): string {
    const search = query ? `?${new URLSearchParams(query).toString()}` : '';
    return `http://${host.includes(':') ? `[${host}]` : host}:${this.port}/frame/${label}${search}`;
  }

  requested(label: string): FrameRequest[] {
    return this.requests.filter((request) => request.path === `/frame/${label}`);
  }

  async stop(): Promise<void> {
    await Promise.all(
      this.servers.map((server) => new Promise<void>((resolve) => { server.closeAllConnections(); server.close(() => resolve()); })),
    );
  }
}

export interface FrameMessage {
  source: 'e2e-frame';
  label: string;
  type: 'loaded' | 'heard' | 'report';
  href?: string;
  data?: string;
  report?: FrameProbeReport;
}

export interface FrameProbeReport {
  webkit: string;
  reachableHandlers: string[];
  handlerReplies: Record<string, unknown>;
  bridgeInFrame: string;
  frameInvoke?: unknown;
  parentBridge: string;
  topInvoke: unknown;
  topWindowEvent: string;
  topDocument: string;
  relayReplies: string[];
}

/** Page-side: start collecting frame messages and policy violations (run through executeScript). */
export function installFrameCollector(): void {
  const w = window as unknown as { __e2eFrames?: { messages: unknown[]; violations: unknown[] } };
  if (w.__e2eFrames) return;
  const store = { messages: [] as unknown[], violations: [] as unknown[] };
  w.__e2eFrames = store;
  window.addEventListener('message', (event) => {
    const data = event.data as { source?: string } | null;
    if (data && data.source === 'e2e-frame') store.messages.push(data);
  });
  document.addEventListener('securitypolicyviolation', (event) => {
    store.violations.push({ blockedURI: event.blockedURI, directive: event.effectiveDirective });
  });
}

/** Page-side: add an iframe for `src` to the page. */
export function addFrame(src: string, label: string): void {
  const frame = document.createElement('iframe');
  frame.src = src;
  frame.dataset.e2e = label;
  frame.style.cssText = 'position:fixed;bottom:0;right:0;width:200px;height:120px;border:0;opacity:0.01';
  document.body.appendChild(frame);
}

/** Page-side: what the collector has so far. */
export function frameEvents(): { messages: FrameMessage[]; violations: { blockedURI: string; directive: string }[] } {
  const w = window as unknown as { __e2eFrames?: { messages: FrameMessage[]; violations: { blockedURI: string; directive: string }[] } };
  return w.__e2eFrames ?? { messages: [], violations: [] };
}
