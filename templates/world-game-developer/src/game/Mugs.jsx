// Mugs standing on the bar (or the first surface the world lists). A mug that ends up well below the bar's
// top has been knocked off: it scores once.
import { CylinderCollider, RigidBody } from '@react-three/rapier'
import { useRef } from 'react'
import { useFrame } from '@react-three/fiber'

const COLOURS = ['#e8e4dc', '#c8742c', '#3d5f9a', '#a8392f', '#4f7d4a', '#e8e4dc']

export function Mugs({ surface, count = 6, points = 1, onKnockedOff }) {
  const [x, y, z] = surface.top
  const length = Math.max(0.4, surface.size[0] - 0.3)
  return (
    <group name="mugs">
      {Array.from({ length: count }, (_, i) => (
        <Mug
          key={i}
          name={`mug-${i + 1}`}
          position={[x - length / 2 + (length * (i + 0.5)) / count, y + 0.06, z]}
          color={COLOURS[i % COLOURS.length]}
          fallenBelow={y - 0.3}
          onFallen={() => onKnockedOff(points, 'mug')}
        />
      ))}
    </group>
  )
}

function Mug({ name, position, color, fallenBelow, onFallen }) {
  const body = useRef(null)
  const scored = useRef(false)
  useFrame(() => {
    if (scored.current || !body.current) return
    if (body.current.translation().y < fallenBelow) {
      scored.current = true
      onFallen()
    }
  })
  return (
    <RigidBody ref={body} name={name} position={position} colliders={false} mass={0.3} restitution={0.2}>
      <CylinderCollider args={[0.05, 0.045]} />
      <mesh castShadow>
        <cylinderGeometry args={[0.045, 0.04, 0.1, 24]} />
        <meshStandardMaterial color={color} roughness={0.4} />
      </mesh>
      <mesh position={[0.05, 0, 0]} rotation={[Math.PI / 2, 0, 0]}>
        <torusGeometry args={[0.025, 0.008, 8, 16]} />
        <meshStandardMaterial color={color} roughness={0.4} />
      </mesh>
    </RigidBody>
  )
}
