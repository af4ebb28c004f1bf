// The world's collision shape (collider.glb: walls, floor and furniture as one mesh, y up, metres), loaded
// once and kept out of the drawn scene: it is only asked where things are, never shown.
import { useLoader } from '@react-three/fiber'
import { useMemo } from 'react'
import { DoubleSide, Raycaster, Vector3 } from 'three'
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js'

/** The collision meshes of `world` (from useWorld), or null when it has none. Suspends while loading. */
export function useCollider(world) {
  const gltf = useLoader(GLTFLoader, world.colliderUrl ?? EMPTY_GLB)
  return useMemo(() => {
    if (!world.colliderUrl) return null
    const root = gltf.scene
    root.position.y = -world.floor
    root.updateMatrixWorld(true)
    const meshes = []
    root.traverse((o) => {
      if (o.isMesh) {
        // Rays from inside the room meet walls from behind as often as from the front.
        o.material.side = DoubleSide
        meshes.push(o)
      }
    })
    return meshes
  }, [gltf, world])
}

// A world without a collider loads this tiny empty glTF instead, so the hook is always called the same way.
const EMPTY_GLB = 'data:model/gltf+json,' + encodeURIComponent(JSON.stringify({ asset: { version: '2.0' }, scenes: [{ nodes: [] }], scene: 0 }))

const ray = new Raycaster()
const origin = new Vector3()
const direction = new Vector3()

/** The first hit of a ray against the collider, or null. */
export function castRay(meshes, from, dir, far) {
  if (!meshes) return null
  origin.set(from[0], from[1], from[2])
  direction.set(dir[0], dir[1], dir[2]).normalize()
  ray.set(origin, direction)
  ray.far = far
  return ray.intersectObjects(meshes, false)[0] ?? null
}
