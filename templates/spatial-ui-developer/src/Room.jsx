// What the dashboard controls: a lamp whose light and glow follow brightness and warmth, and a cube
// on a plinth that turns while "Turn the cube" is on. Plain three.js objects, no physics.
import { useFrame } from '@react-three/fiber'
import { useXR } from '@react-three/xr'
import { useMemo, useRef } from 'react'
import { Color } from 'three'

const COOL = new Color('#cfe0ff')
const WARM = new Color('#ffb45c')

export function Floor() {
  // In AR the real floor shows through.
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  return (
    <group name="floor" visible={!inAR}>
      <mesh name="floor-surface" rotation-x={-Math.PI / 2} receiveShadow>
        <circleGeometry args={[8, 64]} />
        <meshStandardMaterial color="#3a4152" roughness={0.9} />
      </mesh>
      <gridHelper args={[16, 32, '#444d60', '#394152']} position={[0, 0.002, 0]} />
    </group>
  )
}

export function Lamp({ brightness, warmth, on, position }) {
  const colour = useMemo(() => COOL.clone().lerp(WARM, warmth), [warmth])
  const level = on ? brightness / 100 : 0
  return (
    <group name="lamp" position={position}>
      <mesh name="lamp-stand" position={[0, 0.6, 0]} castShadow>
        <cylinderGeometry args={[0.015, 0.015, 1.2, 12]} />
        <meshStandardMaterial color="#3b4150" metalness={0.6} roughness={0.35} />
      </mesh>
      <mesh name="lamp-foot" position={[0, 0.015, 0]} castShadow receiveShadow>
        <cylinderGeometry args={[0.16, 0.18, 0.03, 32]} />
        <meshStandardMaterial color="#3b4150" metalness={0.6} roughness={0.35} />
      </mesh>
      <mesh name="lamp-globe" position={[0, 1.32, 0]}>
        <sphereGeometry args={[0.12, 32, 16]} />
        <meshStandardMaterial color={colour} emissive={colour} emissiveIntensity={0.15 + level * 2.5} roughness={0.4} />
      </mesh>
      <pointLight name="lamp-light" position={[0, 1.32, 0]} color={colour} intensity={level * 10} distance={7} decay={1.3} castShadow={on} shadow-mapSize={[512, 512]} />
    </group>
  )
}

export function TurningCube({ spin, position }) {
  const cube = useRef(null)
  useFrame((_, delta) => {
    if (spin && cube.current) {
      cube.current.rotation.y += delta * 0.8
      cube.current.rotation.x += delta * 0.3
    }
  })
  return (
    <group name="cube-plinth" position={position}>
      <mesh name="plinth" position={[0, 0.45, 0]} castShadow receiveShadow>
        <boxGeometry args={[0.3, 0.9, 0.3]} />
        <meshStandardMaterial color="#e6e8ee" roughness={0.7} />
      </mesh>
      <mesh ref={cube} name="cube" position={[0, 1.12, 0]} castShadow>
        <boxGeometry args={[0.2, 0.2, 0.2]} />
        <meshStandardMaterial color="#4c8dff" roughness={0.35} metalness={0.1} />
      </mesh>
    </group>
  )
}
