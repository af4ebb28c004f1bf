// A round 3D button for the picker. It works with a mouse click, a controller's trigger, a hand's
// pinch and a fingertip poking it: all of them arrive as onClick through the pointer events of
// @react-three/xr. The cap shows what the button chooses (a colour or a finish); a ring marks the
// chosen one.
import { Text } from '@react-three/drei'
import { useFrame } from '@react-three/fiber'
import { useRef, useState } from 'react'
import { FONT_SEMIBOLD } from '../fonts.js'
import { usePositionalSound } from '../sound.js'

const PRESS_DEPTH = 0.01
const PRESS_TIME = 0.18 // seconds the cap stays down

export function OptionButton({ name, label, color = '#f4f6fb', material, selected = false, onPress, position, radius = 0.04 }) {
  const cap = useRef(null)
  const pressedAt = useRef(-Infinity)
  const [hovered, setHovered] = useState(false)
  const playSound = usePositionalSound(cap)

  useFrame((state) => {
    if (!cap.current) return
    if (pressedAt.current === -1) pressedAt.current = state.clock.elapsedTime
    const down = state.clock.elapsedTime - pressedAt.current < PRESS_TIME
    const target = down ? 0.022 - PRESS_DEPTH : 0.022
    cap.current.position.z += (target - cap.current.position.z) * 0.5
  })

  const press = (e) => {
    e.stopPropagation()
    pressedAt.current = -1
    playSound('click', 0.8)
    onPress?.()
  }

  return (
    <group name={name} position={position}>
      <mesh name="button-base" rotation-x={Math.PI / 2} position={[0, 0, 0.006]}>
        <cylinderGeometry args={[radius + 0.008, radius + 0.01, 0.012, 40]} />
        <meshStandardMaterial color={selected ? '#3478f6' : '#3a3e48'} emissive={selected ? '#3478f6' : '#000000'} emissiveIntensity={0.5} />
      </mesh>
      <mesh
        ref={cap}
        name="button-cap"
        rotation-x={Math.PI / 2}
        position={[0, 0, 0.022]}
        onClick={press}
        onPointerOver={() => setHovered(true)}
        onPointerOut={() => setHovered(false)}
      >
        <cylinderGeometry args={[radius, radius, 0.02, 40]} />
        <meshStandardMaterial
          color={color}
          roughness={material?.roughness ?? 0.6}
          metalness={material?.metalness ?? 0}
          emissive={color}
          emissiveIntensity={hovered ? 0.25 : 0}
        />
      </mesh>
      <Text name="button-label" font={FONT_SEMIBOLD} fontSize={0.022} color="#1d2230" anchorX="center" anchorY="top" position={[0, -radius - 0.018, 0.005]}>
        {label}
      </Text>
    </group>
  )
}
