#!/usr/bin/env node
// Makes a world for the splat templates from a prompt: a procedural room with furniture and props chosen
// and coloured from the prompt's words, written as
//   world.spz     Gaussian splats (y down, z forward, like most splat files: world.json says "yUp": false)
//   collider.glb  one triangle mesh of the floor, walls, ceiling and solid furniture (glTF, y up, metres)
//   world.json    what the templates read: file names, size, floor height, spawn point, surfaces to set
//                 things on, and the prompt
// The same prompt, seed and splat count always give the same bytes. Only Node's own modules are used, so
// the hosted service can run it anywhere Node runs.
//
//   node tools/worlds/make-world.mjs --prompt "<text>" --seed <integer> --out <folder> [--splats <count>]
import { mkdirSync, renameSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { encodeGlb } from './lib/glb.mjs'
import { buildRoom } from './lib/room.mjs'
import { encodeSpz } from './lib/spz.mjs'

export const DEFAULT_SPLATS = 60000
export const MIN_SPLATS = 2000
export const MAX_SPLATS = 500000
const USAGE = 'usage: make-world --prompt "<text>" --seed <integer> --out <folder> [--splats <count>]'

class UsageError extends Error {}

export function parseArguments(argv) {
  const options = { seed: 1, splats: DEFAULT_SPLATS }
  const known = new Set(['--prompt', '--seed', '--out', '--splats'])
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i]
    if (flag === '--help' || flag === '-h') throw new UsageError(USAGE)
    if (!known.has(flag)) throw new UsageError(`make-world: unknown argument "${flag}"\n${USAGE}`)
    const value = argv[++i]
    // A flag straight after another means the first one's value was left out.
    if (value === undefined || known.has(value)) throw new UsageError(`make-world: ${flag} needs a value\n${USAGE}`)
    if (flag === '--prompt') options.prompt = value
    if (flag === '--out') options.out = value
    if (flag === '--seed') {
      if (!/^-?\d{1,15}$/.test(value)) throw new UsageError(`make-world: --seed must be a whole number, not "${value}"`)
      options.seed = Number(value)
    }
    if (flag === '--splats') {
      const count = /^\d{1,9}$/.test(value) ? Number(value) : NaN
      if (!(count >= MIN_SPLATS && count <= MAX_SPLATS)) {
        throw new UsageError(`make-world: --splats must be a whole number from ${MIN_SPLATS} to ${MAX_SPLATS}, not "${value}"`)
      }
      options.splats = count
    }
  }
  if (!options.prompt || !options.prompt.trim()) throw new UsageError(`make-world: --prompt is missing or empty\n${USAGE}`)
  if (!options.out) throw new UsageError(`make-world: --out is missing\n${USAGE}`)
  options.prompt = options.prompt.trim()
  return options
}

/** Makes the world's three files in memory. */
export function makeWorld({ prompt, seed, splats }) {
  const room = buildRoom(prompt, seed, splats)
  const spz = encodeSpz(room.splats)
  const glb = encodeGlb(room.collider)
  const world = {
    own: false,
    file: 'world.spz',
    yUp: false,
    prompt,
    collider: 'collider.glb',
    ...room.description,
    splats: room.splats.count,
  }
  return { spz, glb, json: JSON.stringify(world, null, 2) + '\n', world }
}

function writeAtomically(path, bytes) {
  const temporary = `${path}.part`
  writeFileSync(temporary, bytes)
  renameSync(temporary, path)
}

function main() {
  let options
  try {
    options = parseArguments(process.argv.slice(2))
  } catch (error) {
    if (!(error instanceof UsageError)) throw error
    process.stderr.write(error.message + '\n')
    process.exit(2)
  }
  try {
    const { spz, glb, json, world } = makeWorld(options)
    mkdirSync(options.out, { recursive: true })
    writeAtomically(join(options.out, 'world.spz'), spz)
    writeAtomically(join(options.out, 'collider.glb'), glb)
    // world.json last: a folder with it is a complete world.
    writeAtomically(join(options.out, 'world.json'), json)
    process.stdout.write(`made a ${world.room} of ${world.size.join(' × ')} m with ${world.splats} splats in ${options.out}\n`)
  } catch (error) {
    process.stderr.write(`make-world: could not make the world in "${options.out}": ${error.message}\n`)
    process.exit(1)
  }
}

if (import.meta.url === `file://${process.argv[1]}` || process.argv[1]?.endsWith('make-world.mjs')) main()
