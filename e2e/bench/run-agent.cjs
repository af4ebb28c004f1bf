// Plays the agent service for the transcript benchmark: one project whose newest run streams
// RATE events a second for SECONDS seconds once its event stream is opened, and an older run with LONG events
// that the benchmark opens from the run history. Everything else the page asks answers with an empty reply.
'use strict';
const { createServer } = require('node:http');

const RATE = Number(process.env.BENCH_RATE ?? 2000);
const SECONDS = Number(process.env.BENCH_SECONDS ?? 10);
const LONG = Number(process.env.BENCH_LONG ?? 10000);
// One event in EDIT_EVERY writes a file (the page reloads what it shows of a written file).
const EDIT_EVERY = Number(process.env.BENCH_EDIT_EVERY ?? 100);
const TOKEN = process.env.TESSARY_SIDECAR_TOKEN ?? '';

const PARAGRAPH =
  'The scene now has a **red basket** on the bench; shapes that land in it score a point. ' +
  'I kept the `Grabbable` component and only changed its colour.';

/** The event at position `seq` of a synthetic run: the mix a busy run produces. */
function eventAt(runId, seq) {
  const file = `src/components/Part${seq % 40}.jsx`;
  const kinds = [
    { type: 'thinking_delta', delta: 'checking the scene graph and the physics bodies ' },
    { type: 'thinking_delta', delta: 'before the next edit. ' },
    { type: 'tool_call', name: 'read_file', args: { file_path: file } },
    { type: 'tool_result', name: 'read_file', isError: false, summary: '42 lines' },
    { type: 'text_delta', text: 'x' },
    { type: 'tool_result', name: 'search_files', isError: false, summary: '3 matches' },
    { type: 'usage', usage: { costUsd: 0.0004, input: 300, cacheRead: 900, cacheWrite: 0 } },
    { type: 'text', text: `${PARAGRAPH} (step ${seq})` },
    { type: 'tool_call', name: 'run_command', args: { command: 'npm run build' } },
    { type: 'tool_result', name: 'run_command', isError: seq % 7 === 0, summary: 'exit 1' },
  ];
  const edit = { type: 'fragment_update', filePath: file, code: `export const part = ${seq}\n`, before: `export const part = ${seq - 1}\n` };
  const event =
    seq === 0 ? { type: 'run_state', state: 'running' } : seq % EDIT_EVERY === 0 ? edit : kinds[seq % kinds.length];
  return { runId, seq, ts: 1_750_000_000_000 + seq, event };
}

const longEvents = Array.from({ length: LONG }, (_, seq) => eventAt('long', seq));
longEvents.push({ runId: 'long', seq: LONG, ts: 1_750_000_000_000 + LONG, event: { type: 'run_state', state: 'completed' } });

let liveState = 'running';
const liveEvents = [];
// The long run joins the history once the live one is over, so that it does not weigh on the burst.
const runs = () => [
  { id: 'live', createdAt: 2_000, state: liveState, prompt: 'Stream a busy run' },
  ...(liveState === 'running' ? [] : [{ id: 'long', createdAt: 1_000, state: 'completed', prompt: 'A long finished run' }]),
];

const headers = {
  'access-control-allow-origin': process.env.BENCH_ORIGIN ?? 'app://localhost',
  'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
  'access-control-allow-headers': 'authorization, content-type',
};

function json(res, body, status = 200) {
  res.writeHead(status, { ...headers, 'content-type': 'application/json' }).end(JSON.stringify(body));
}

function stream(req, res) {
  if (liveState !== 'running') return res.writeHead(200, { ...headers, 'content-type': 'text/event-stream' }).end();
  res.writeHead(200, { ...headers, 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
  const total = RATE * SECONDS;
  const started = Date.now() + 1000; // a moment for the page to settle before the burst
  let seq = 1;
  const send = (entry) => {
    liveEvents.push(entry);
    res.write(`event: ${entry.event.type}\ndata: ${JSON.stringify(entry)}\n\n`);
  };
  if (liveEvents.length === 0) send(eventAt('live', 0));
  const timer = setInterval(() => {
    const due = Math.min(total, Math.floor(((Date.now() - started) / 1000) * RATE));
    let chunk = '';
    for (; seq <= due; seq += 1) {
      const entry = eventAt('live', seq);
      liveEvents.push(entry);
      chunk += `event: ${entry.event.type}\ndata: ${JSON.stringify(entry)}\n\n`;
    }
    if (chunk !== '') res.write(chunk);
    if (seq > total) {
      clearInterval(timer);
      liveState = 'completed';
      send({ runId: 'live', seq: total + 1, ts: Date.now(), event: { type: 'run_state', state: 'completed' } });
      setTimeout(() => res.end(), 500);
    }
  }, 10);
  req.on('close', () => clearInterval(timer));
}

const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const path = url.pathname;
  if (req.method === 'OPTIONS') return res.writeHead(204, headers).end();
  const authorized = req.headers.authorization === `Bearer ${TOKEN}` || url.searchParams.get('token') === TOKEN;
  if (!authorized) return json(res, { error: 'unauthorized' }, 401);
  if (path === '/health') return json(res, {});
  if (path === '/projects/bench') return json(res, { id: 'bench', name: 'Transcript bench', template: 'bench', install: 'done' });
  if (path === '/projects/bench/files') return json(res, ['src/App.jsx']);
  if (path === '/projects/bench/file') return json(res, { path: 'src/App.jsx', content: 'export default function App() {}\n' });
  if (path === '/runs') return json(res, runs());
  if (path === '/runs/live') return json(res, { id: 'live', state: liveState, events: liveEvents });
  if (path === '/runs/long') return json(res, { id: 'long', state: 'completed', events: longEvents });
  if (path === '/runs/live/events') return stream(req, res);
  if (path.startsWith('/projects/bench/skills')) return json(res, []);
  if (path === '/memory') return json(res, { user: [], project: [] });
  if (path === '/usage') return json(res, { runs: [], total: { costUsd: 0 } });
  return json(res, { error: 'not part of the benchmark' }, 404);
});

server.listen(0, '127.0.0.1', () => process.stdout.write(`PORT=${server.address().port}\n`));
