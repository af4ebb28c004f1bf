// A round push button standing in the scene. It works with a mouse click, an XR
// controller's trigger, a hand's pinch, and a fingertip poking it.
import { Text } from '@react-three/drei'
import { useFrame } from '@react-three/fiber'
import { useRef, useState } from 'react'
import { usePositionalSound } from '../sound.js'
import { FONT_SEMIBOLD } from '../fonts.js'

const PRESS_DEPTH = 0.012
const PRESS_TIME = 0.18 // seconds the cap stays down

export function PushButton({ label, color = '#e5484d', onPress, position, rotation, name }) {
  const cap = useRef(null)
  const pressedAt = useRef(-Infinity)
  const [hovered, setHovered] = useState(false)
  const playSound = usePositionalSound(cap)

  useFrame((state) => {
    if (!cap.current) return
    const down = state.clock.elapsedTime - pressedAt.current < PRESS_TIME
    const target = down ? 0.03 - PRESS_DEPTH : 0.03
    cap.current.position.y += (target - cap.current.position.y) * 0.5
    if (pressedAt.current === -1) pressedAt.current = state.clock.elapsedTime
  })

  const press = (e) => {
    e.stopPropagation()
    pressedAt.current = -1
    playSound('click', 0.8)
    onPress?.()
  }

  return (
    <group name={name} position={position} rotation={rotation}>
      <mesh name="button-base" position={[0, 0.01, 0]} castShadow receiveShadow>
        <cylinderGeometry args={[0.07, 0.075, 0.02, 40]} />
        <meshStandardMaterial color="#2b2f3a" roughness={0.6} />
      </mesh>
      <mesh
        ref={cap}
        name="button-cap"
        position={[0, 0.03, 0]}
        castShadow
        onClick={press}
        onPointerOver={() => setHovered(true)}
        onPointerOut={() => setHovered(false)}
      >
        <cylinderGeometry args={[0.055, 0.055, 0.03, 40]} />
        <meshStandardMaterial color={color} emissive={color} emissiveIntensity={hovered ? 0.45 : 0.12} />
      </mesh>
      <Text
        name="button-label"
        font={FONT_SEMIBOLD}
        fontSize={0.035}
        color="#f4f6fb"
        anchorX="center"
        anchorY="bottom"
        position={[0, 0.09, 0]}
        outlineWidth={0.002}
        outlineColor="#10131a"
      >
        {label}
      </Text>
    </group>
  )
}
