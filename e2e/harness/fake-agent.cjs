// A stand-in for tessary-agent: it records how it was started and every request it gets, answers the health
// check like the real service, and announces its port the way the host expects. The harness copies it into a
// sandbox bundle as an executable named tessary-agent; it writes agent-<pid>.json beside itself.
'use strict';
const { createServer } = require('node:http');
const { renameSync, writeFileSync } = require('node:fs');
const { join } = require('node:path');

const ALLOWED_ORIGIN = 'app://localhost';
const recordFile = join(__dirname, `agent-${process.pid}.json`);
const record = {
  pid: process.pid,
  ppid: process.ppid,
  argv: process.argv.slice(2),
  env: {
    TESSARY_SIDECAR_TOKEN: process.env.TESSARY_SIDECAR_TOKEN ?? null,
    TESSARY_PARENT_PID: process.env.TESSARY_PARENT_PID ?? null,
    TESSARY_TEMPLATES_DIR: process.env.TESSARY_TEMPLATES_DIR ?? null,
  },
  port: null,
  requests: [],
};

function save() {
  writeFileSync(`${recordFile}.tmp`, JSON.stringify(record, null, 2));
  renameSync(`${recordFile}.tmp`, recordFile);
}

function cors(req) {
  const origin = req.headers.origin;
  return {
    'access-control-allow-origin': origin === ALLOWED_ORIGIN ? origin : ALLOWED_ORIGIN,
    'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
    'access-control-allow-headers': 'authorization, content-type',
    'access-control-max-age': '600',
    vary: 'origin',
  };
}

const server = createServer((req, res) => {
  record.requests.push({
    method: req.method,
    url: req.url,
    authorization: req.headers.authorization ?? null,
    origin: req.headers.origin ?? null,
  });
  save();
  if (req.method === 'OPTIONS') {
    res.writeHead(204, cors(req)).end();
  } else if (req.method === 'GET' && req.url.split('?')[0] === '/health') {
    res.writeHead(200, { ...cors(req), 'content-type': 'application/json' }).end('{}');
  } else {
    res.writeHead(404, { ...cors(req), 'content-type': 'application/json' }).end('{"error":"not found"}');
  }
});

server.listen(0, '127.0.0.1', () => {
  record.port = server.address().port;
  save();
  process.stdout.write(`PORT=${record.port}\n`);
});
save();
