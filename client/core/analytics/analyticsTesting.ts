import { vi } from 'vitest';

/** One event as the collector would receive it. */
export interface SentEvent {
  readonly event: string;
  readonly properties: Record<string, unknown>;
  readonly $set?: Record<string, unknown>;
  readonly $set_once?: Record<string, unknown>;
}

async function bodyText(body: unknown): Promise<string> {
  if (body === undefined || body === null) return '';
  if (typeof body === 'string') return body;
  const bytes = new Uint8Array(body instanceof Blob ? await body.arrayBuffer() : (body as ArrayBuffer));
  // gzip starts with 0x1f 0x8b; anything else is plain text
  if (bytes[0] !== 0x1f || bytes[1] !== 0x8b) return new TextDecoder().decode(bytes);
  const unzipped = new Response(bytes).body?.pipeThrough(new DecompressionStream('gzip'));
  return new Response(unzipped).text();
}

interface Recorder {
  readonly urls: string[];
  /** One list per request, in the order the requests were made, whatever order their bodies decode in. */
  readonly batches: SentEvent[][];
  readonly pending: Promise<void>[];
}

let recorder: Recorder = { urls: [], batches: [], pending: [] };

// The library keeps the fetch it found when it was first loaded, so every test shares this one double
// and only the recorder behind it changes.
const fetchDouble = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
  const into = recorder;
  const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
  into.urls.push(url);
  const batch: SentEvent[] = [];
  into.batches.push(batch);
  const decoding = bodyText(init?.body).then((text) => {
    if (text === '') return;
    const parsed: unknown = JSON.parse(text);
    const items = Array.isArray(parsed) ? parsed : ((parsed as { batch?: unknown[] }).batch ?? [parsed]);
    batch.push(...(items as SentEvent[]));
  });
  into.pending.push(decoding.catch(() => undefined));
  return new Response('{"status":1}', { status: 200, headers: { 'content-type': 'application/json' } });
};

/**
 * Catches every request the page makes through fetch, answering 200 as the collector does, and decodes
 * the events in them. `urls` lists every address asked for, so a test can see that nothing left at all.
 */
export function catchAnalyticsRequests() {
  const current: Recorder = { urls: [], batches: [], pending: [] };
  recorder = current;
  vi.stubGlobal('fetch', fetchDouble);
  const decoded = async (): Promise<SentEvent[]> => {
    await Promise.all(current.pending);
    return current.batches.flat();
  };
  return {
    urls: current.urls,
    decoded,
    /** Names of the events sent so far, in the order they left. */
    names: async (): Promise<string[]> => (await decoded()).map((sent) => sent.event),
  };
}
