// The floor and the bench the shapes start on. Both are fixed physics bodies.
import { CuboidCollider, RigidBody } from '@react-three/rapier'
import { useXR } from '@react-three/xr'

export const BENCH_TOP = 0.8 // height of the bench's top, in metres
export const BENCH_POSITION = [0, 0, -0.75]

export function Floor() {
  // In AR the real floor shows through; its collider stays so things land on it.
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  return (
    <RigidBody type="fixed" name="floor" colliders={false}>
      <CuboidCollider args={[20, 0.1, 20]} position={[0, -0.1, 0]} />
      <mesh name="floor-surface" rotation-x={-Math.PI / 2} receiveShadow visible={!inAR}>
        <circleGeometry args={[8, 64]} />
        <meshStandardMaterial color="#3a4150" roughness={0.9} />
      </mesh>
      <gridHelper args={[16, 32, '#566074', '#465063']} position={[0, 0.002, 0]} visible={!inAR} />
    </RigidBody>
  )
}

const LEGS = [
  [-0.55, -0.2],
  [0.55, -0.2],
  [-0.55, 0.2],
  [0.55, 0.2],
]

export function Bench() {
  return (
    <RigidBody type="fixed" name="bench" position={BENCH_POSITION} colliders="cuboid">
      <mesh name="bench-top" position={[0, BENCH_TOP - 0.025, 0]} castShadow receiveShadow>
        <boxGeometry args={[1.3, 0.05, 0.55]} />
        <meshStandardMaterial color="#b07a4f" roughness={0.7} />
      </mesh>
      {LEGS.map(([x, z]) => (
        <mesh key={`${x},${z}`} name="bench-leg" position={[x, (BENCH_TOP - 0.05) / 2, z]} castShadow>
          <boxGeometry args={[0.05, BENCH_TOP - 0.05, 0.05]} />
          <meshStandardMaterial color="#7c5436" roughness={0.8} />
        </mesh>
      ))}
    </RigidBody>
  )
}
