// The room server: one shared room for everyone who opens the page. It keeps who is there (a name, a colour
// and the last pose of each person's head and hands), where each shared object is and who holds it, and the
// board's counts, and tells everyone else about each change. It runs inside Vite's own HTTP server while
// developing (./vite-room.js) and inside ../server.js in a deployment, on the path ROOM_PATH of the page's
// own address, so that one address serves the page and the room.
//
// Messages are JSON objects with a `type`. From a person: hello {name}, pose {head, left, right}, grab
// {object}, move {object, position, quaternion}, release {object, position, quaternion}, press {button},
// reset. To a person: welcome {id, peers, objects, board} on joining, then join {peer}, peer {peer}, leave
// {id}, pose {id, head, left, right}, object {object, holder, position, quaternion}, board {board}.
// Anything malformed is ignored: a page of another version must not break the room for the others.
import { WebSocketServer } from 'ws'

import { BOARD_BUTTONS, MAX_NAME, OBJECTS, PEOPLE_COLORS, ROOM_PATH } from '../src/room/shared.js'

const MAX_MESSAGE = 16 * 1024

const isNumbers = (value, length) =>
  Array.isArray(value) && value.length === length && value.every((n) => typeof n === 'number' && Number.isFinite(n))

// A pose is [x, y, z, qx, qy, qz, qw].
const isPose = (value) => value === null || isNumbers(value, 7)

function startingObjects() {
  return Object.fromEntries(
    Object.entries(OBJECTS).map(([id, o]) => [id, { position: [...o.position], quaternion: [...o.quaternion], holder: null }]),
  )
}

function startingBoard() {
  return { counts: Object.fromEntries(BOARD_BUTTONS.map((b) => [b, 0])), last: null }
}

export function createRoom() {
  const peers = new Map()
  let objects = startingObjects()
  let board = startingBoard()
  let joined = 0
  const sockets = new WebSocketServer({ noServer: true, maxPayload: MAX_MESSAGE })

  const send = (socket, message) => {
    if (socket.readyState === socket.OPEN) socket.send(JSON.stringify(message))
  }
  const everyone = (message, except) => {
    for (const peer of peers.values()) if (peer.id !== except) send(peer.socket, message)
  }
  const about = (peer) => ({ id: peer.id, name: peer.name, color: peer.color, pose: peer.pose })
  const objectMessage = (id) => ({ type: 'object', object: id, ...objects[id] })
  // Only the room's own objects: a name such as "__proto__" is not one of them.
  const objectOf = (id) => (typeof id === 'string' && Object.hasOwn(objects, id) ? objects[id] : null)

  function handle(peer, message) {
    switch (message.type) {
      case 'hello':
        if (typeof message.name !== 'string' || !message.name.trim()) return
        peer.name = message.name.trim().slice(0, MAX_NAME)
        everyone({ type: 'peer', peer: about(peer) }, peer.id)
        return
      case 'pose': {
        const pose = { head: message.head ?? null, left: message.left ?? null, right: message.right ?? null }
        if (!isPose(pose.head) || !isPose(pose.left) || !isPose(pose.right)) return
        peer.pose = pose
        everyone({ type: 'pose', id: peer.id, ...pose }, peer.id)
        return
      }
      case 'grab': {
        const object = objectOf(message.object)
        if (!object || (object.holder && object.holder !== peer.id)) return
        object.holder = peer.id
        everyone(objectMessage(message.object))
        return
      }
      case 'move':
      case 'release': {
        const object = objectOf(message.object)
        if (!object || object.holder !== peer.id) return
        if (!isNumbers(message.position, 3) || !isNumbers(message.quaternion, 4)) return
        object.position = message.position
        object.quaternion = message.quaternion
        if (message.type === 'release') object.holder = null
        // The holder already shows the move; the release everyone hears, so that all agree who holds what.
        everyone(objectMessage(message.object), message.type === 'move' ? peer.id : undefined)
        return
      }
      case 'press':
        if (!BOARD_BUTTONS.includes(message.button)) return
        board = {
          counts: { ...board.counts, [message.button]: board.counts[message.button] + 1 },
          last: { button: message.button, by: peer.name, color: peer.color },
        }
        everyone({ type: 'board', board })
        return
      case 'reset':
        objects = startingObjects()
        board = startingBoard()
        for (const id of Object.keys(objects)) everyone(objectMessage(id))
        everyone({ type: 'board', board })
        return
      default:
    }
  }

  sockets.on('connection', (socket) => {
    joined += 1
    const peer = {
      id: String(joined),
      name: `Guest ${joined}`,
      color: PEOPLE_COLORS[(joined - 1) % PEOPLE_COLORS.length],
      pose: null,
      socket,
    }
    send(socket, { type: 'welcome', id: peer.id, peers: [...peers.values()].map(about), objects, board, you: about(peer) })
    peers.set(peer.id, peer)
    everyone({ type: 'join', peer: about(peer) }, peer.id)

    socket.on('message', (data, binary) => {
      if (binary) return
      let message
      try {
        message = JSON.parse(String(data))
      } catch {
        return
      }
      if (message && typeof message === 'object') handle(peer, message)
    })
    socket.on('close', () => {
      peers.delete(peer.id)
      // What the person held stays where it was, free for the others.
      for (const [id, object] of Object.entries(objects)) {
        if (object.holder !== peer.id) continue
        object.holder = null
        everyone(objectMessage(id))
      }
      everyone({ type: 'leave', id: peer.id })
    })
    socket.on('error', () => socket.terminate())
  })

  return {
    /** Answers WebSocket upgrades on `path` of `server` (a node:http or node:https server); leaves the rest. */
    attach(server, path = ROOM_PATH) {
      server.on('upgrade', (request, socket, head) => {
        if (new URL(request.url, 'http://room').pathname !== path) return
        sockets.handleUpgrade(request, socket, head, (ws) => sockets.emit('connection', ws, request))
      })
      server.on('close', () => this.close())
    },
    /** How many people are in the room. */
    get size() {
      return peers.size
    },
    close() {
      for (const peer of peers.values()) peer.socket.terminate()
      sockets.close()
    },
  }
}
