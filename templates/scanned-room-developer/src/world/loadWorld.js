// Reads public/worlds/<name>/world.json and fills in what an own splat's world.json may leave out, so the
// rest of the app can rely on every field. Each world is read once per page.
import { use } from 'react'
import { WORLD_NAME } from './config.js'

const cache = new Map()

function fromDescription(name, json) {
  const base = `${import.meta.env.BASE_URL}worlds/${name}/`
  if (!json || typeof json.file !== 'string' || !json.file) {
    throw new Error(`public/worlds/${name}/world.json does not name its splat file ("file")`)
  }
  const triple = (value, fallback) =>
    Array.isArray(value) && value.length === 3 && value.every(Number.isFinite) ? value : fallback
  const size = triple(json.size, [8, 3, 8])
  return {
    name,
    prompt: typeof json.prompt === 'string' ? json.prompt : '',
    splatUrl: base + json.file,
    // Most splat files have y pointing down; a generated world says so with "yUp": false.
    yUp: json.yUp === true,
    colliderUrl: typeof json.collider === 'string' && json.collider ? base + json.collider : null,
    size,
    floor: Number.isFinite(json.floor) ? json.floor : 0,
    spawn: triple(json.spawn, [0, 0, 0]),
    surfaces: Array.isArray(json.surfaces) ? json.surfaces : [],
  }
}

export function loadWorld(name = WORLD_NAME) {
  let promise = cache.get(name)
  if (!promise) {
    promise = fetch(`${import.meta.env.BASE_URL}worlds/${name}/world.json`).then(async (response) => {
      if (!response.ok) throw new Error(`There is no world "${name}" in public/worlds (world.json: ${response.status})`)
      return fromDescription(name, await response.json())
    })
    cache.set(name, promise)
  }
  return promise
}

/** The current world's description; suspends until it is read. */
export function useWorld(name = WORLD_NAME) {
  return use(loadWorld(name))
}
