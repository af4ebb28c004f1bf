// A glowing ring on the floor: click it, or point at it and pull the trigger, to stand on it.
import { useFrame } from '@react-three/fiber'
import { useRef, useState } from 'react'

export function TeleportSpot({ name, position, onTeleport, color = '#7fd4ff' }) {
  const ring = useRef(null)
  const [hovered, setHovered] = useState(false)
  useFrame(({ clock }) => {
    if (ring.current) ring.current.material.opacity = 0.55 + 0.25 * Math.sin(clock.elapsedTime * 2.5)
  })
  return (
    <group name={name} position={position}>
      <mesh
        ref={ring}
        rotation={[-Math.PI / 2, 0, 0]}
        position={[0, 0.02, 0]}
        onClick={() => onTeleport([position[0], position[1], position[2]])}
        onPointerOver={() => setHovered(true)}
        onPointerOut={() => setHovered(false)}
      >
        <ringGeometry args={[0.22, hovered ? 0.34 : 0.3, 48]} />
        <meshBasicMaterial color={color} transparent opacity={0.7} depthWrite={false} />
      </mesh>
    </group>
  )
}
