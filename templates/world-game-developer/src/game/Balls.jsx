// Thrown balls. A click on the desktop (not a drag to look) throws one where you look; on a headset a
// trigger or pinch throws one from your head towards where you look. The newest MAX_BALLS stay.
import { useThree } from '@react-three/fiber'
import { BallCollider, RigidBody } from '@react-three/rapier'
import { useXRInputSourceEvent } from '@react-three/xr'
import { useCallback, useEffect, useState } from 'react'
import { Vector3 } from 'three'
import { wasDrag } from '../world/Visitor.jsx'

const MAX_BALLS = 12
export const THROW_SPEED = 8 // metres per second

const direction = new Vector3()
const start = new Vector3()

export function Balls({ onThrow }) {
  const [balls, setBalls] = useState([])
  const camera = useThree((s) => s.camera)
  const gl = useThree((s) => s.gl)

  const throwBall = useCallback(() => {
    const xrCamera = gl.xr.isPresenting ? gl.xr.getCamera() : camera
    xrCamera.getWorldDirection(direction)
    xrCamera.getWorldPosition(start)
    start.addScaledVector(direction, 0.35)
    const velocity = direction.clone().multiplyScalar(THROW_SPEED)
    velocity.y += 1.2 // a little lift, as a real throw has
    setBalls((list) => [...list.slice(-(MAX_BALLS - 1)), { id: (list.at(-1)?.id ?? 0) + 1, position: start.toArray(), velocity: velocity.toArray() }])
    onThrow?.()
  }, [camera, gl, onThrow])

  useEffect(() => {
    const click = (e) => e.target === gl.domElement && !wasDrag() && throwBall()
    window.addEventListener('click', click)
    return () => window.removeEventListener('click', click)
  }, [gl, throwBall])
  useXRInputSourceEvent('all', 'select', throwBall, [throwBall])

  return (
    <group name="balls">
      {balls.map((b) => (
        <RigidBody key={b.id} name="ball" position={b.position} linearVelocity={b.velocity} colliders={false} restitution={0.7} friction={0.4} mass={0.4} ccd>
          <BallCollider args={[0.06]} />
          <mesh castShadow>
            <sphereGeometry args={[0.06, 24, 16]} />
            <meshStandardMaterial color="#ffc53d" roughness={0.35} />
          </mesh>
        </RigidBody>
      ))}
    </group>
  )
}
