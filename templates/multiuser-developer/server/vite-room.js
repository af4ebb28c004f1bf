// Vite plugin: the room server (./room.js) inside Vite's own HTTP server, for `npm run dev` and
// `vite preview`, so that the page and its room share one address (and one HTTPS sharing, on a headset).
import { createRoom } from './room.js'

export default function roomServer() {
  const attach = (server) => {
    if (!server.httpServer) return // middleware mode: the host server attaches the room itself
    createRoom().attach(server.httpServer)
  }
  return { name: 'multiuser-room', configureServer: attach, configurePreviewServer: attach }
}
