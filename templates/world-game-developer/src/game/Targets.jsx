// Rings hanging in front of the far wall. A ball passing through a ring's sensor rings it: points, a chime
// and a flash.
import { CuboidCollider, RigidBody } from '@react-three/rapier'
import { useRef, useState } from 'react'
import { usePositionalSound } from '../sound.js'

export function Targets({ world, points = 3, onHit }) {
  const [w, , d] = world.size
  const z = -d / 2 + 0.6
  const spots = [
    [-w * 0.25, 1.5],
    [0, 1.9],
    [w * 0.25, 1.4],
  ]
  return (
    <group name="targets">
      {spots.map(([x, y], i) => (
        <Target key={i} name={`target-${i + 1}`} position={[x, y, z]} onHit={() => onHit(points, 'target')} />
      ))}
    </group>
  )
}

function Target({ name, position, onHit }) {
  const ring = useRef(null)
  const [flash, setFlash] = useState(false)
  const play = usePositionalSound(ring)
  const hit = (payload) => {
    if (payload.other.rigidBodyObject?.name !== 'ball') return
    play('chime', 0.8)
    setFlash(true)
    setTimeout(() => setFlash(false), 400)
    onHit()
  }
  return (
    <RigidBody name={name} type="fixed" colliders={false} position={position}>
      <CuboidCollider args={[0.16, 0.16, 0.05]} sensor onIntersectionEnter={hit} />
      <mesh ref={ring}>
        <torusGeometry args={[0.2, 0.03, 12, 40]} />
        <meshStandardMaterial color={flash ? '#fff2a8' : '#e5484d'} emissive={flash ? '#ffd24a' : '#400'} emissiveIntensity={flash ? 2 : 0.4} />
      </mesh>
    </RigidBody>
  )
}
