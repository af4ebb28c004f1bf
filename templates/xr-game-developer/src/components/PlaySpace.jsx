// The room the game is played in: a floor with a throwing line, a net behind the targets that stops
// stray balls, and the rack the balls wait on. All fixed physics bodies.
import { CuboidCollider, RigidBody } from '@react-three/rapier'
import { useXR } from '@react-three/xr'

export const RACK_TOP = 0.85
export const RACK_POSITION = [0, 0, -0.55]
export const THROW_LINE = -0.9 // z of the line the person throws from
const BACKSTOP_Z = -4.2

// The net is drawn apart from its collider, like the floor, so the play space shows before the
// physics engine has loaded.
export function Backstop({ z = BACKSTOP_Z, width = 5, height = 2.6 }) {
  // In AR the real room shows through; the collider stays so balls still come back.
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  return (
    <group name="backstop" position={[0, 0, z]} visible={!inAR}>
      <mesh name="net" position={[0, height / 2, 0]} receiveShadow>
        <planeGeometry args={[width, height]} />
        <meshStandardMaterial color="#263044" roughness={1} />
      </mesh>
      {[-width / 2, width / 2].map((x) => (
        <mesh key={x} name="net-post" position={[x, height / 2, 0.03]} castShadow>
          <cylinderGeometry args={[0.04, 0.04, height, 12]} />
          <meshStandardMaterial color="#ffc53d" />
        </mesh>
      ))}
    </group>
  )
}

export function BackstopCollider({ z = BACKSTOP_Z, width = 5, height = 2.6 }) {
  return (
    <RigidBody type="fixed" name="backstop-collider" position={[0, 0, z]} colliders={false} restitution={0.2}>
      <CuboidCollider args={[width / 2, height / 2, 0.05]} position={[0, height / 2, 0]} />
    </RigidBody>
  )
}

export function ThrowLine() {
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  return (
    <mesh name="throw-line" rotation-x={-Math.PI / 2} position={[0, 0.004, THROW_LINE]} visible={!inAR}>
      <planeGeometry args={[2.4, 0.05]} />
      <meshStandardMaterial color="#f4f6fb" emissive="#f4f6fb" emissiveIntensity={0.2} />
    </mesh>
  )
}

// A small table with a lip, so balls wait on it without rolling off.
export function BallRack() {
  const lips = [
    { position: [0, RACK_TOP + 0.015, 0.14], size: [0.9, 0.03, 0.02] },
    { position: [0, RACK_TOP + 0.015, -0.14], size: [0.9, 0.03, 0.02] },
    { position: [0.44, RACK_TOP + 0.015, 0], size: [0.02, 0.03, 0.3] },
    { position: [-0.44, RACK_TOP + 0.015, 0], size: [0.02, 0.03, 0.3] },
  ]
  return (
    <RigidBody type="fixed" name="ball-rack" position={RACK_POSITION} colliders="cuboid">
      <mesh name="rack-top" position={[0, RACK_TOP - 0.02, 0]} castShadow receiveShadow>
        <boxGeometry args={[0.9, 0.04, 0.3]} />
        <meshStandardMaterial color="#3b4358" roughness={0.7} />
      </mesh>
      {lips.map((lip, i) => (
        <mesh key={i} name="rack-lip" position={lip.position} castShadow>
          <boxGeometry args={lip.size} />
          <meshStandardMaterial color="#566074" />
        </mesh>
      ))}
      {[-0.4, 0.4].map((x) => (
        <mesh key={x} name="rack-leg" position={[x, (RACK_TOP - 0.04) / 2, 0]} castShadow>
          <boxGeometry args={[0.04, RACK_TOP - 0.04, 0.24]} />
          <meshStandardMaterial color="#2b2f3a" />
        </mesh>
      ))}
    </RigidBody>
  )
}
