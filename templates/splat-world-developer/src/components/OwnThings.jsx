// Things of your own, added to the world. They are ordinary three.js objects at real scale (metres, the
// world's floor at y = 0), drawn together with the splat. Put new ones here or beside this file.
import { Text } from '@react-three/drei'
import { useRef, useState } from 'react'
import { FONT_REGULAR, FONT_SEMIBOLD } from '../fonts.js'
import { usePositionalSound } from '../sound.js'

export function OwnThings({ world }) {
  const [w, , d] = world.size
  return (
    <group name="own-things">
      <Lamp name="lamp" position={[Math.min(1.2, w / 2 - 0.8), 0, Math.min(1.0, d / 2 - 1.0) - 1.6]} />
      <WelcomeSign position={[0, 1.7, -d / 2 + 0.12]} text={world.prompt ? `Welcome to ${world.prompt}` : 'Welcome'} />
    </group>
  )
}

/** A small table with a lamp on it; click the shade (or point and pull the trigger) to switch it. */
function Lamp({ name, position }) {
  const [on, setOn] = useState(true)
  const shade = useRef(null)
  const play = usePositionalSound(shade)
  const toggle = () => {
    setOn((v) => !v)
    play('click', 0.6)
  }
  return (
    <group name={name} position={position}>
      <mesh name="lamp-table" position={[0, 0.35, 0]}>
        <cylinderGeometry args={[0.28, 0.28, 0.04, 40]} />
        <meshStandardMaterial color="#8a5a3c" roughness={0.6} />
      </mesh>
      <mesh position={[0, 0.17, 0]}>
        <cylinderGeometry args={[0.03, 0.05, 0.34, 16]} />
        <meshStandardMaterial color="#3b3b3b" />
      </mesh>
      <mesh position={[0, 0.52, 0]}>
        <cylinderGeometry args={[0.015, 0.015, 0.3, 12]} />
        <meshStandardMaterial color="#c9a240" metalness={0.6} roughness={0.3} />
      </mesh>
      <mesh ref={shade} name="lamp-shade" position={[0, 0.72, 0]} onClick={toggle}>
        <coneGeometry args={[0.16, 0.2, 32, 1, true]} />
        <meshStandardMaterial color="#f3e6c8" emissive="#ffcf7a" emissiveIntensity={on ? 1.2 : 0} side={2} />
      </mesh>
      {on && <pointLight position={[0, 0.65, 0]} intensity={1.5} distance={4} color="#ffd9a0" />}
    </group>
  )
}

function WelcomeSign({ position, text }) {
  return (
    <group name="welcome-sign" position={position}>
      <mesh>
        <planeGeometry args={[1.6, 0.5]} />
        <meshStandardMaterial color="#1c2230" transparent opacity={0.85} />
      </mesh>
      <Text font={FONT_SEMIBOLD} fontSize={0.09} maxWidth={1.45} position={[0, 0.08, 0.01]} color="#ffffff" anchorY="middle" textAlign="center">
        {text.length > 70 ? text.slice(0, 67) + '…' : text}
      </Text>
      <Text font={FONT_REGULAR} fontSize={0.055} position={[0, -0.14, 0.01]} color="#b8c4d8">
        Drag to look · W A S D to walk · click the floor to teleport
      </Text>
    </group>
  )
}
