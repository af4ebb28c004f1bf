// The app in a deployment: serves the production build (dist/, from `npm run build`) and the room on one
// address. `HOST=0.0.0.0 PORT=8080 node server.js` opens it to the network; put it behind an HTTPS proxy,
// since headsets enter VR and AR only on secure pages.
import { createReadStream } from 'node:fs'
import { stat } from 'node:fs/promises'
import http from 'node:http'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

import { createRoom } from './server/room.js'
import { ROOM_PATH } from './src/room/shared.js'

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), 'dist')
const host = process.env.HOST ?? '127.0.0.1'
const port = Number(process.env.PORT ?? 8080)

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.glb': 'model/gltf-binary',
  '.woff': 'font/woff',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.wasm': 'application/wasm',
}

async function file(pathname) {
  const wanted = path.join(root, path.normalize(decodeURIComponent(pathname)))
  if (!wanted.startsWith(root)) return null
  const info = await stat(wanted).catch(() => null)
  if (info?.isFile()) return wanted
  if (info?.isDirectory()) return file(path.join(pathname, 'index.html'))
  return null
}

const server = http.createServer(async (request, response) => {
  const { pathname } = new URL(request.url, 'http://app')
  const found = (await file(pathname).catch(() => null)) ?? path.join(root, 'index.html')
  response.setHeader('Content-Type', TYPES[path.extname(found)] ?? 'application/octet-stream')
  createReadStream(found)
    .on('error', () => response.writeHead(404).end('Not found. Run `npm run build` first.'))
    .pipe(response)
})

createRoom().attach(server)
// Any other WebSocket address has nothing behind it.
server.on('upgrade', (request, socket) => {
  if (new URL(request.url, 'http://app').pathname !== ROOM_PATH) socket.destroy()
})
server.listen(port, host, () => console.log(`Serving dist/ and the room on http://${host}:${port}/`))
