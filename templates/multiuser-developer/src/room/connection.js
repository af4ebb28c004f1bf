// The page's side of the room (see ../../server/room.js): one WebSocket to ROOM_PATH of the page's own
// address, opened again whenever it drops. What changes seldom (who is there, who holds what, the board)
// is React state through `useRoom`; what changes every frame (people's poses, held objects' places) is kept
// in plain maps that components read in useFrame, so that moving heads do not re-render the page.
import { useSyncExternalStore } from 'react'

import { OBJECTS, ROOM_PATH } from './shared.js'

const RETRY_MS = 1000
const NAME_KEY = 'multiuser.name'

/** The latest pose of each person: id → { head, left, right }, each [x, y, z, qx, qy, qz, qw] or null. */
export const poses = new Map()
/** The latest place of each shared object: id → { position, quaternion }. */
export const places = new Map(Object.entries(OBJECTS).map(([id, o]) => [id, { ...o }]))

let state = {
  status: 'connecting', // 'connecting' | 'online' | 'offline'
  self: null, // { id, name, color }
  peers: {}, // id → { id, name, color }
  holders: Object.fromEntries(Object.keys(OBJECTS).map((id) => [id, null])),
  board: { counts: {}, last: null },
}
const listeners = new Set()
let socket = null

function update(patch) {
  state = { ...state, ...patch }
  for (const listener of listeners) listener()
}

function savedName() {
  try {
    return localStorage.getItem(NAME_KEY)
  } catch {
    return null
  }
}

function receive(message) {
  switch (message.type) {
    case 'welcome': {
      poses.clear()
      const peers = {}
      for (const peer of message.peers) {
        peers[peer.id] = { id: peer.id, name: peer.name, color: peer.color }
        if (peer.pose) poses.set(peer.id, peer.pose)
      }
      const holders = {}
      for (const [id, object] of Object.entries(message.objects)) {
        holders[id] = object.holder
        places.set(id, { position: object.position, quaternion: object.quaternion })
      }
      update({ status: 'online', self: message.you, peers, holders, board: message.board })
      const name = savedName()
      if (name) rename(name)
      break
    }
    case 'join':
    case 'peer':
      update({ peers: { ...state.peers, [message.peer.id]: { ...message.peer, pose: undefined } } })
      break
    case 'leave': {
      const { [message.id]: _gone, ...peers } = state.peers
      poses.delete(message.id)
      update({ peers })
      break
    }
    case 'pose':
      poses.set(message.id, { head: message.head, left: message.left, right: message.right })
      break
    case 'object':
      places.set(message.object, { position: message.position, quaternion: message.quaternion })
      if (state.holders[message.object] !== message.holder)
        update({ holders: { ...state.holders, [message.object]: message.holder } })
      break
    case 'board':
      update({ board: message.board })
      break
    default:
  }
}

function connect() {
  const address = new URL(ROOM_PATH, window.location.href)
  address.protocol = window.location.protocol === 'https:' ? 'wss:' : 'ws:'
  socket = new WebSocket(address)
  socket.onmessage = (event) => {
    try {
      receive(JSON.parse(event.data))
    } catch {
      // a message of another version: ignored
    }
  }
  socket.onclose = () => {
    update({ status: 'offline' })
    setTimeout(connect, RETRY_MS)
  }
}

/** Sends a message to the room; nothing while offline. */
export function send(message) {
  if (socket?.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message))
}

/** Sets the name the others see, and keeps it for the next visit. */
export function rename(name) {
  try {
    localStorage.setItem(NAME_KEY, name)
  } catch {
    // kept for this visit only
  }
  if (state.self) update({ self: { ...state.self, name } })
  send({ type: 'hello', name })
}

function subscribe(listener) {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

/** A part of the room's state; `pick` must return a part of it as it is (not a new object). */
export function useRoom(pick) {
  return useSyncExternalStore(subscribe, () => pick(state))
}

connect()
