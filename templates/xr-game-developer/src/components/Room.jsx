// The floor: a surface to see and a collider to land on.
import { CuboidCollider, RigidBody } from '@react-three/rapier'
import { useXR } from '@react-three/xr'

// The floor is drawn apart from its collider, so it shows while the physics engine is still loading.
export function Floor() {
  // In AR the real floor shows through; the collider stays so things land on it.
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  return (
    <group name="floor" visible={!inAR}>
      <mesh name="floor-surface" rotation-x={-Math.PI / 2} receiveShadow>
        <circleGeometry args={[8, 64]} />
        <meshStandardMaterial color="#3a4150" roughness={0.9} />
      </mesh>
      <gridHelper args={[16, 32, '#566074', '#465063']} position={[0, 0.002, 0]} />
    </group>
  )
}

export function FloorCollider() {
  return (
    <RigidBody type="fixed" name="floor-collider" colliders={false}>
      <CuboidCollider args={[20, 0.1, 20]} position={[0, -0.1, 0]} />
    </RigidBody>
  )
}
