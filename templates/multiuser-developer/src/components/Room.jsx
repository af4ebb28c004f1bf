// The floor and the table the shared objects start on.
import { useXR } from '@react-three/xr'

import { TABLE_TOP } from '../room/shared.js'

export function Floor() {
  // In AR the real floor shows through.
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

const LEGS = [
  [-0.6, -0.3],
  [0.6, -0.3],
  [-0.6, 0.3],
  [0.6, 0.3],
]

export function Table() {
  return (
    <group name="table" position={[0, 0, -1]}>
      <mesh name="table-top" position={[0, TABLE_TOP - 0.025, 0]} castShadow receiveShadow>
        <boxGeometry args={[1.4, 0.05, 0.8]} />
        <meshStandardMaterial color="#b07a4f" roughness={0.7} />
      </mesh>
      {LEGS.map(([x, z]) => (
        <mesh key={`${x},${z}`} name="table-leg" position={[x, (TABLE_TOP - 0.05) / 2, z]} castShadow>
          <boxGeometry args={[0.05, TABLE_TOP - 0.05, 0.05]} />
          <meshStandardMaterial color="#7c5436" roughness={0.8} />
        </mesh>
      ))}
    </group>
  )
}
