// A glowing marker at eye level; click it (or point and pull the trigger) to open its card. During the
// tour, the card of the current stop is open.
import { Billboard, Text } from '@react-three/drei'
import { useRef } from 'react'
import { FONT_REGULAR, FONT_SEMIBOLD } from '../fonts.js'
import { usePositionalSound } from '../sound.js'

export function InfoPoint({ stop, position, open, onToggle }) {
  const marker = useRef(null)
  const play = usePositionalSound(marker)
  return (
    <group name={stop.name} position={position}>
      <mesh
        ref={marker}
        name="info-marker"
        position={[0, 1.35, 0]}
        onClick={() => {
          play(open ? 'click' : 'chime', 0.5)
          onToggle()
        }}
      >
        <sphereGeometry args={[0.07, 24, 16]} />
        <meshStandardMaterial color="#7fd4ff" emissive="#2a8fd0" emissiveIntensity={open ? 1.6 : 0.8} />
      </mesh>
      {open && (
        <Billboard name="info-card" position={[0, 1.75, 0]}>
          <mesh>
            <planeGeometry args={[0.9, 0.42]} />
            <meshBasicMaterial color="#141a26" transparent opacity={0.88} />
          </mesh>
          <Text font={FONT_SEMIBOLD} fontSize={0.06} position={[0, 0.13, 0.01]} color="#ffffff" maxWidth={0.8}>
            {stop.title}
          </Text>
          <Text font={FONT_REGULAR} fontSize={0.04} position={[0, -0.05, 0.01]} color="#c8d4e8" maxWidth={0.8} textAlign="center">
            {stop.text}
          </Text>
        </Billboard>
      )}
    </group>
  )
}
