// The world generator as the hosted service and the template scripts run it: a child process writing into
// a folder. Checks what a splat viewer and a physics engine rely on when they read its files.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { after, describe, test } from 'node:test'
import { fileURLToPath } from 'node:url'
import { gunzipSync } from 'node:zlib'

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), 'make-world.mjs')
const scratch = mkdtempSync(join(tmpdir(), 'make-world-'))
after(() => rmSync(scratch, { recursive: true, force: true }))

let runs = 0
function makeWorld(...args) {
  const out = join(scratch, `world-${++runs}`)
  const result = spawnSync(process.execPath, [SCRIPT, ...args, '--out', out], { encoding: 'utf8' })
  return { ...result, out }
}

function readWorld(out) {
  return {
    spz: readFileSync(join(out, 'world.spz')),
    glb: readFileSync(join(out, 'collider.glb')),
    json: JSON.parse(readFileSync(join(out, 'world.json'), 'utf8')),
  }
}

/** The SPZ payload: header fields and the byte columns a reader slices it into. */
function parseSpz(bytes) {
  const raw = gunzipSync(bytes)
  const header = {
    magic: raw.readUInt32LE(0),
    version: raw.readUInt32LE(4),
    count: raw.readUInt32LE(8),
    shDegree: raw.readUInt8(12),
    fractionalBits: raw.readUInt8(13),
  }
  const n = header.count
  const columns = { positions: 9 * n, alphas: n, colours: 3 * n, scales: 3 * n, rotations: 3 * n }
  let offset = 16
  const slices = {}
  for (const [name, length] of Object.entries(columns)) {
    slices[name] = raw.subarray(offset, offset + length)
    offset += length
  }
  return { header, raw, slices, expectedLength: offset }
}

function parseGlb(bytes) {
  assert.equal(bytes.readUInt32LE(0), 0x46546c67, 'GLB magic')
  assert.equal(bytes.readUInt32LE(4), 2, 'glTF version')
  assert.equal(bytes.readUInt32LE(8), bytes.length, 'GLB length field')
  const jsonLength = bytes.readUInt32LE(12)
  assert.equal(bytes.readUInt32LE(16), 0x4e4f534a, 'first chunk is JSON')
  assert.equal(jsonLength % 4, 0, 'chunks are 4-byte aligned')
  const json = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString('utf8'))
  const binStart = 20 + jsonLength
  const binLength = bytes.readUInt32LE(binStart)
  assert.equal(bytes.readUInt32LE(binStart + 4), 0x004e4942, 'second chunk is BIN')
  return { json, bin: bytes.subarray(binStart + 8, binStart + 8 + binLength) }
}

describe('make-world', () => {
  const prompt = 'a cosy bar with red stools and mugs on the counter'
  const first = makeWorld('--prompt', prompt, '--seed', '7', '--splats', '20000')
  const again = makeWorld('--prompt', prompt, '--seed', '7', '--splats', '20000')
  const otherSeed = makeWorld('--prompt', prompt, '--seed', '8', '--splats', '20000')

  test('the same prompt and seed give the same bytes; another seed another world', () => {
    for (const run of [first, again, otherSeed]) assert.equal(run.status, 0, run.stderr)
    const a = readWorld(first.out)
    const b = readWorld(again.out)
    assert.ok(a.spz.equals(b.spz), 'world.spz differs between two identical runs')
    assert.ok(a.glb.equals(b.glb), 'collider.glb differs between two identical runs')
    assert.deepEqual(a.json, b.json)
    assert.ok(!a.spz.equals(readWorld(otherSeed.out).spz), 'a different seed made the same splats')
    assert.deepEqual(readdirSync(first.out).sort(), ['collider.glb', 'world.json', 'world.spz'])
  })

  test('world.spz is a gzip SPZ whose header matches its columns', () => {
    const { header, raw, slices, expectedLength } = parseSpz(readWorld(first.out).spz)
    assert.equal(header.magic, 0x5053474e)
    assert.equal(header.version, 2)
    assert.equal(header.shDegree, 0)
    assert.equal(header.fractionalBits, 12)
    assert.ok(header.count > 15000 && header.count < 30000, `${header.count} splats for a budget of 20000`)
    assert.equal(raw.length, expectedLength, 'payload length does not match the splat count')
    // The room is drawn, not empty: mostly opaque splats in many colours.
    const opaque = slices.alphas.filter((a) => a > 200).length
    assert.ok(opaque > header.count * 0.9, `${opaque} of ${header.count} splats are opaque`)
    const colours = new Set()
    for (let i = 0; i < header.count; i++) colours.add(slices.colours.subarray(i * 3, i * 3 + 3).toString('hex'))
    assert.ok(colours.size > 1000, `only ${colours.size} distinct colours`)
    // Readers rebuild w from x, y, z: a rotation whose x² + y² + z² passes 1 decodes to no number and
    // spoils the depth sort of every splat; a small w loses precision.
    for (let i = 0; i < header.count; i++) {
      const [x, y, z] = [...slices.rotations.subarray(i * 3, i * 3 + 3)].map((b) => b / 127.5 - 1)
      const ww = 1 - x * x - y * y - z * z
      assert.ok(ww >= 0.2, `splat ${i} has rotation bytes ${[...slices.rotations.subarray(i * 3, i * 3 + 3)]} (w² = ${ww})`)
    }
  })

  test('splat positions lie in the room world.json describes, stored y-down', () => {
    const { json, spz } = readWorld(first.out)
    const { header, slices } = parseSpz(spz)
    const [w, h, d] = json.size
    const scale = 1 / (1 << header.fractionalBits)
    const read = (i, k) => {
      const o = i * 9 + k * 3
      const v = slices.positions[o] | (slices.positions[o + 1] << 8) | (slices.positions[o + 2] << 16)
      return ((v << 8) >> 8) * scale
    }
    let below = 0
    for (let i = 0; i < header.count; i++) {
      const [x, y, z] = [read(i, 0), -read(i, 1), -read(i, 2)]
      assert.ok(Math.abs(x) <= w / 2 + 0.01 && Math.abs(z) <= d / 2 + 0.01, `splat ${i} at ${x}, ${z} is outside the room`)
      assert.ok(y >= -0.01 && y <= h + 0.01, `splat ${i} at height ${y}`)
      if (y < 0.05) below++
    }
    assert.ok(below > header.count * 0.1, 'the floor is not covered')
  })

  test('collider.glb is one indexed triangle mesh around the room', () => {
    const { json: world, glb } = readWorld(first.out)
    const { json, bin } = parseGlb(glb)
    assert.equal(json.asset.version, '2.0')
    assert.equal(json.meshes.length, 1)
    const [primitive] = json.meshes[0].primitives
    assert.equal(json.meshes[0].primitives.length, 1)
    const position = json.accessors[primitive.attributes.POSITION]
    const index = json.accessors[primitive.indices]
    assert.equal(position.type, 'VEC3')
    assert.equal(position.componentType, 5126)
    assert.equal(index.componentType, 5125)
    assert.equal(index.count % 3, 0)
    assert.ok(index.count / 3 >= 6 * 2 * 6, 'fewer triangles than the floor, ceiling and four walls')
    const view = json.bufferViews[index.bufferView]
    assert.ok(view.byteOffset + view.byteLength <= bin.length, 'indices run past the binary chunk')
    const indices = new Uint32Array(bin.buffer.slice(bin.byteOffset + view.byteOffset, bin.byteOffset + view.byteOffset + view.byteLength))
    assert.ok(indices.every((i) => i < position.count), 'an index points past the vertices')
    // The walls enclose the room that world.json states.
    assert.ok(position.min[0] < -world.size[0] / 2 && position.max[0] > world.size[0] / 2)
    assert.ok(position.min[1] < 0 && position.max[1] > world.size[1])
  })

  test('world.json says what the templates read', () => {
    const { json } = readWorld(first.out)
    assert.equal(json.own, false)
    assert.equal(json.file, 'world.spz')
    assert.equal(json.yUp, false)
    assert.equal(json.prompt, prompt)
    assert.equal(json.collider, 'collider.glb')
    assert.equal(json.floor, 0)
    assert.equal(json.size.length, 3)
    assert.equal(json.spawn.length, 3)
    assert.ok(Math.abs(json.spawn[2]) < json.size[2] / 2, 'spawn is outside the room')
    // A bar prompt gives a bar to set things on.
    assert.ok(json.surfaces.some((s) => s.name === 'bar' && s.top[1] > 0.9), JSON.stringify(json.surfaces))
  })

  test('bad arguments are refused with a message and nothing is written', () => {
    const cases = [
      [['--prompt', 'a room', '--seed', 'abc'], /--seed must be a whole number, not "abc"/],
      [['--prompt', '   ', '--seed', '1'], /--prompt is missing or empty/],
      [['--seed', '1'], /--prompt is missing or empty/],
      [['--prompt', 'a room', '--splats', '12'], /--splats must be a whole number from 2000/],
      [['--prompt', 'a room', '--colour', 'red'], /unknown argument "--colour"/],
      [['--prompt'], /--prompt needs a value/],
    ]
    for (const [args, message] of cases) {
      const run = makeWorld(...args)
      assert.notEqual(run.status, 0, `${args.join(' ')} was accepted`)
      assert.match(run.stderr, message)
      assert.throws(() => readdirSync(run.out), /ENOENT/, `${args.join(' ')} left files behind`)
    }
  })
})
