// Placing the product in the person's own room (AR). A ring follows the real surface where the person
// looks (a hit test from the viewer, so it works the same on a phone and on a headset); the next select
// (a screen tap, a trigger, a pinch) puts the product there at real size.
import { useXR, useXRHitTest } from '@react-three/xr'
import { useEffect, useRef } from 'react'
import { Matrix4, Vector3 } from 'three'

const hitMatrix = new Matrix4()

export function RoomPlacement({ active, onPlace }) {
  const reticle = useRef(null)
  const hit = useRef(null)
  const session = useXR((s) => s.session)

  useXRHitTest((results, getWorldMatrix) => {
    const ring = reticle.current
    if (!ring) return
    if (!active || results.length === 0 || !getWorldMatrix(hitMatrix, results[0])) {
      ring.visible = false
      hit.current = null
      return
    }
    ring.matrix.copy(hitMatrix)
    ring.visible = true
    hit.current = new Vector3().setFromMatrixPosition(hitMatrix)
  }, 'viewer')

  // The select of the button press that started placing is dispatched before that press reaches the
  // scene's pointer events, so it cannot place the product by accident.
  useEffect(() => {
    if (!session || !active) return
    const place = () => {
      if (hit.current) onPlace(hit.current.toArray())
    }
    session.addEventListener('select', place)
    return () => session.removeEventListener('select', place)
  }, [session, active, onPlace])

  return (
    <group ref={reticle} name="placement-ring" matrixAutoUpdate={false} visible={false}>
      <mesh rotation-x={-Math.PI / 2}>
        <ringGeometry args={[0.08, 0.1, 48]} />
        <meshBasicMaterial color="#ffffff" transparent opacity={0.85} />
      </mesh>
    </group>
  )
}
