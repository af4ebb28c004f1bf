// Placing things on the room's real surfaces. The world's collision mesh is in the scene as an invisible
// surface that only answers pointers: a click on it (the mouse, a controller's ray, a pinch) says where
// the floor, a table top or a wall really is, and which way it faces. Things that stand go on surfaces
// facing up; pictures go on walls.
import { useMemo } from 'react'
import { Quaternion, Vector3 } from 'three'
import { wasDrag } from '../world/Visitor.jsx'
import { ITEMS } from './items.jsx'

const UP = new Vector3(0, 1, 0)
const OUT = new Vector3(0, 0, 1)

/** Where an item goes for a hit with world-space `normal`: a pose, or a reason it cannot go there. */
export function placement(kind, point, normal) {
  const item = ITEMS[kind]
  if (!item) return { error: `There is nothing called "${kind}" to place.` }
  if (item.onWall) {
    if (Math.abs(normal.y) > 0.3) return { error: `The ${item.label.toLowerCase()} goes on a wall.` }
    const facing = new Vector3(normal.x, 0, normal.z).normalize()
    return { position: point.toArray(), quaternion: new Quaternion().setFromUnitVectors(OUT, facing).toArray() }
  }
  if (normal.y < 0.7) return { error: `The ${item.label.toLowerCase()} needs a floor or a table top.` }
  return { position: point.toArray(), quaternion: new Quaternion().setFromUnitVectors(UP, UP).toArray() }
}

export function PlacingSurface({ meshes, onPick }) {
  const root = useMemo(() => meshes?.[0]?.parent ?? null, [meshes])
  if (!root) return null
  return (
    <primitive
      object={root}
      name="placing-surface"
      onClick={(e) => {
        if (wasDrag() || !e.face) return
        e.stopPropagation()
        const normal = e.face.normal.clone().transformDirection(e.object.matrixWorld)
        onPick(e.point.clone(), normal)
      }}
    />
  )
}

/** Draws placed things; a click on one takes it away again. */
export function PlacedThings({ things, onRemove }) {
  return (
    <group name="placed-things">
      {things.map((t) => {
        const { Model } = ITEMS[t.kind]
        return (
          <group
            key={t.id}
            name={`placed-${t.kind}`}
            position={t.position}
            quaternion={t.quaternion}
            onClick={(e) => {
              if (wasDrag()) return
              e.stopPropagation()
              onRemove(t.id)
            }}
          >
            <Model />
          </group>
        )
      })}
    </group>
  )
}
