// An open box on a stand. Anything thrown in passes a sensor inside it and scores.
import { CuboidCollider, RigidBody } from '@react-three/rapier'
import { useRef } from 'react'
import { usePositionalSound } from '../sound.js'

const SIZE = 0.5 // inner width and depth, in metres
const HEIGHT = 0.35
const WALL = 0.03

export function Basket({ position, standHeight = 0.7, color = '#3478f6', points = 1, onScore, name = 'basket' }) {
  const anchor = useRef(null)
  const playSound = usePositionalSound(anchor)
  const half = SIZE / 2 + WALL / 2
  const walls = [
    { position: [0, HEIGHT / 2, half], size: [SIZE + 2 * WALL, HEIGHT, WALL] },
    { position: [0, HEIGHT / 2, -half], size: [SIZE + 2 * WALL, HEIGHT, WALL] },
    { position: [half, HEIGHT / 2, 0], size: [WALL, HEIGHT, SIZE] },
    { position: [-half, HEIGHT / 2, 0], size: [WALL, HEIGHT, SIZE] },
    { position: [0, WALL / 2, 0], size: [SIZE, WALL, SIZE] },
  ]

  const onIntersectionEnter = ({ other }) => {
    if (!other.rigidBodyObject?.userData?.grabbable) return
    playSound('chime', 0.9)
    onScore?.(points, other.rigidBodyObject.name)
  }

  return (
    <RigidBody type="fixed" name={name} position={position} colliders="cuboid">
      <mesh name="basket-stand" position={[0, standHeight / 2, 0]} castShadow receiveShadow>
        <boxGeometry args={[0.16, standHeight, 0.16]} />
        <meshStandardMaterial color="#555d6e" />
      </mesh>
      <group ref={anchor} position={[0, standHeight, 0]}>
        {walls.map((wall, i) => (
          <mesh key={i} name="basket-wall" position={wall.position} castShadow receiveShadow>
            <boxGeometry args={wall.size} />
            <meshStandardMaterial color={color} roughness={0.5} />
          </mesh>
        ))}
      </group>
      <CuboidCollider
        sensor
        args={[SIZE / 2 - 0.02, HEIGHT / 2 - 0.05, SIZE / 2 - 0.02]}
        position={[0, standHeight + HEIGHT / 2, 0]}
        onIntersectionEnter={onIntersectionEnter}
      />
    </RigidBody>
  )
}
