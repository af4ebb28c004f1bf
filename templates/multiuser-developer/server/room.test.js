// The room with real WebSocket clients on a real HTTP server (port 0): `node --test server/`.
import assert from 'node:assert/strict'
import http from 'node:http'
import { after, before, test } from 'node:test'

import WebSocket from 'ws'

import { OBJECTS } from '../src/room/shared.js'
import { createRoom } from './room.js'

let server
let room
let address

before(async () => {
  server = http.createServer((request, response) => response.end('page'))
  room = createRoom()
  room.attach(server)
  // As in server.js: an upgrade nobody answers is closed.
  server.on('upgrade', (request, socket) => {
    if (!request.url.startsWith('/room')) socket.destroy()
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  address = `ws://127.0.0.1:${server.address().port}`
})

after(() => new Promise((resolve) => server.close(resolve)))

test('the room counts who is in it', async () => {
  assert.equal(room.size, 0)
  const ann = await join()
  assert.equal(room.size, 1)
  await ann.leave()
  await new Promise((resolve) => {
    const look = () => (room.size === 0 ? resolve() : setImmediate(look))
    look()
  })
})

// A person in the room: every message received is kept, and `next` waits for one that fits.
async function join(path = '/room') {
  const socket = new WebSocket(address + path)
  const received = []
  const waiting = []
  socket.on('message', (data) => {
    const message = JSON.parse(String(data))
    received.push(message)
    for (const w of [...waiting]) {
      if (w.fits(message)) {
        waiting.splice(waiting.indexOf(w), 1)
        w.resolve(message)
      }
    }
  })
  await new Promise((resolve, reject) => {
    socket.once('open', resolve)
    socket.once('error', reject)
  })
  const person = {
    socket,
    received,
    send: (message) => socket.send(JSON.stringify(message)),
    // The first message (already received or still to come) that fits.
    next: (fits) =>
      new Promise((resolve) => {
        const found = received.find(fits)
        if (found) resolve(found)
        else waiting.push({ fits, resolve })
      }),
    leave: () =>
      new Promise((resolve) => {
        socket.once('close', resolve)
        socket.close()
      }),
  }
  person.welcome = await person.next((m) => m.type === 'welcome')
  return person
}

test('two people see each other arrive, move, rename and leave', async () => {
  const ann = await join()
  const bob = await join()
  assert.notEqual(ann.welcome.id, bob.welcome.id)
  assert.notEqual(ann.welcome.you.color, bob.welcome.you.color)
  assert.deepEqual(
    bob.welcome.peers.map((p) => p.id),
    [ann.welcome.id],
    'the second person is told who is already there',
  )
  const joined = await ann.next((m) => m.type === 'join')
  assert.equal(joined.peer.id, bob.welcome.id)

  ann.send({ type: 'hello', name: '  Ann  ' })
  const renamed = await bob.next((m) => m.type === 'peer')
  assert.equal(renamed.peer.name, 'Ann')

  const head = [0, 1.6, 0, 0, 0, 0, 1]
  const left = [-0.2, 1.2, -0.3, 0, 0, 0, 1]
  ann.send({ type: 'pose', head, left, right: null })
  const pose = await bob.next((m) => m.type === 'pose')
  assert.deepEqual(pose, { type: 'pose', id: ann.welcome.id, head, left, right: null })

  // Someone who comes later sees Ann where she last was.
  const cid = await join()
  const annSeen = cid.welcome.peers.find((p) => p.id === ann.welcome.id)
  assert.equal(annSeen.name, 'Ann')
  assert.deepEqual(annSeen.pose.head, head)

  await ann.leave()
  const left1 = await bob.next((m) => m.type === 'leave')
  assert.equal(left1.id, ann.welcome.id)
  await cid.next((m) => m.type === 'leave' && m.id === ann.welcome.id)
  await Promise.all([bob.leave(), cid.leave()])
})

test('a picked-up object is held by one person at a time and its moves reach the others', async () => {
  const ann = await join()
  const bob = await join()
  const [id] = Object.keys(OBJECTS)
  ann.send({ type: 'grab', object: id })
  const grabbed = await bob.next((m) => m.type === 'object' && m.holder === ann.welcome.id)
  assert.equal(grabbed.object, id)

  // Bob cannot take it out of Ann's hand, nor move it.
  bob.send({ type: 'grab', object: id })
  bob.send({ type: 'move', object: id, position: [9, 9, 9], quaternion: [0, 0, 0, 1] })
  ann.send({ type: 'move', object: id, position: [0.5, 1.2, -0.4], quaternion: [0, 0.7071, 0, 0.7071] })
  const moved = await bob.next((m) => m.type === 'object' && m.position?.[0] === 0.5)
  assert.deepEqual(moved.position, [0.5, 1.2, -0.4])
  assert.equal(moved.holder, ann.welcome.id)

  ann.send({ type: 'release', object: id, position: [0.6, 0.8, -0.5], quaternion: [0, 0, 0, 1] })
  const released = await bob.next((m) => m.type === 'object' && m.holder === null)
  assert.deepEqual(released.position, [0.6, 0.8, -0.5])
  assert.ok(!bob.received.some((m) => m.type === 'object' && m.position?.[0] === 9), 'Bob moved what Ann held')

  // Now Bob may take it; and what someone holds when they leave is let go.
  bob.send({ type: 'grab', object: id })
  await ann.next((m) => m.type === 'object' && m.holder === bob.welcome.id)
  await bob.leave()
  await ann.next((m) => m.type === 'object' && m.holder === null && m.position?.[0] === 0.6 && m !== released)

  // A newcomer finds it where it was put down.
  const cid = await join()
  assert.deepEqual(cid.welcome.objects[id].position, [0.6, 0.8, -0.5])
  await Promise.all([ann.leave(), cid.leave()])
})

test('the board counts every press for everyone, and a reset puts everything back', async () => {
  const ann = await join()
  const bob = await join()
  ann.send({ type: 'press', button: 'count' })
  bob.send({ type: 'press', button: 'count' })
  bob.send({ type: 'press', button: 'red' })
  const board = await ann.next((m) => m.type === 'board' && m.board.counts.red === 1 && m.board.counts.count === 2)
  assert.equal(board.board.last.button, 'red')
  assert.equal(board.board.last.by, bob.welcome.you.name)

  ann.send({ type: 'reset' })
  const reset = await bob.next((m) => m.type === 'board' && m.board.counts.count === 0)
  assert.equal(reset.board.last, null)
  await Promise.all([ann.leave(), bob.leave()])
})

test('malformed messages and other paths are refused without harming the room', async () => {
  const ann = await join()
  const bob = await join()
  ann.socket.send('not json')
  ann.socket.send(Buffer.from([1, 2, 3]), { binary: true })
  for (const message of [
    null,
    [],
    { type: 'pose', head: [1, 2, 3] },
    { type: 'pose', head: [0, 0, 0, 0, 0, 0, 'x'] },
    { type: 'grab', object: 'no-such-thing' },
    { type: 'grab', object: '__proto__' },
    { type: 'press', button: 'self-destruct' },
    { type: 'hello', name: 42 },
  ]) {
    ann.send(message)
  }
  ann.send({ type: 'hello', name: 'x'.repeat(500) })
  const renamed = await bob.next((m) => m.type === 'peer')
  assert.equal(renamed.peer.name.length, 32)
  assert.ok(!bob.received.some((m) => ['pose', 'board', 'object'].includes(m.type)), 'a malformed message went through')

  await assert.rejects(join('/elsewhere'), 'only the room path upgrades')
  await Promise.all([ann.leave(), bob.leave()])
})
