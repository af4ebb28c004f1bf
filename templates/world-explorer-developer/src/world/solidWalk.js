// Walking as if the world were solid, against its collision mesh: walls and furniture stop you (you slide
// along them), floors hold you, and low steps (up to STEP_HEIGHT) are climbed. A world without a collider
// falls back to staying inside its room.
import { castRay } from './Collider.jsx'
import { insideRoom } from './Visitor.jsx'

export const BODY_RADIUS = 0.3
export const STEP_HEIGHT = 0.3
const BODY_RAYS = [0.4, 0.9, 1.5] // heights above the feet at which walls are felt

export function solidWalk(meshes, world) {
  if (!meshes) return insideRoom(world)
  const blocked = (from, dx, dz) => {
    const length = Math.hypot(dx, dz)
    if (length < 1e-6) return false
    return BODY_RAYS.some((h) => castRay(meshes, [from[0], from[1] + h, from[2]], [dx, 0, dz], length + BODY_RADIUS))
  }
  return (from, to) => {
    const dx = to[0] - from[0]
    const dz = to[2] - from[2]
    // The whole step, else slide along whatever is in the way.
    for (const [mx, mz] of [[dx, dz], [dx, 0], [0, dz]]) {
      if ((mx === 0 && mz === 0) || blocked(from, mx, mz)) continue
      const ground = groundBelow(meshes, [from[0] + mx, from[1], from[2] + mz])
      if (ground !== null && ground - from[1] <= STEP_HEIGHT) return [from[0] + mx, ground, from[2] + mz]
    }
    return from
  }
}

/** The height of the floor under `at` (looking from a step above it down), or null over a hole. */
export function groundBelow(meshes, at) {
  const hit = castRay(meshes, [at[0], at[1] + STEP_HEIGHT, at[2]], [0, -1, 0], STEP_HEIGHT + 3)
  return hit ? hit.point.y : null
}

/** The free place for a body nearest to (x, z): on the floor, nothing within BODY_RADIUS. */
export function freeSpot(meshes, world, x, z) {
  if (!meshes) return [x, 0, z]
  for (let ring = 0; ring < 12; ring++) {
    const tries = ring === 0 ? 1 : ring * 8
    for (let i = 0; i < tries; i++) {
      const a = (i / tries) * Math.PI * 2
      const p = [x + Math.cos(a) * ring * 0.25, 0, z + Math.sin(a) * ring * 0.25]
      const ground = groundBelow(meshes, [p[0], world.size[1] / 2, p[2]])
      if (ground === null || Math.abs(ground) > 0.05) continue
      p[1] = ground
      const clear = [0, 1, 2, 3, 4, 5, 6, 7].every((k) => {
        const b = (k / 8) * Math.PI * 2
        return BODY_RAYS.every((h) => !castRay(meshes, [p[0], p[1] + h, p[2]], [Math.cos(b), 0, Math.sin(b)], BODY_RADIUS + 0.05))
      })
      if (clear) return p
    }
  }
  return [x, 0, z]
}
