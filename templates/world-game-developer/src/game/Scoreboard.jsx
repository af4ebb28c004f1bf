// The score in the room, high on the far wall, readable from anywhere.
import { Text } from '@react-three/drei'
import { FONT_REGULAR, FONT_SEMIBOLD } from '../fonts.js'

export function Scoreboard({ world, score, message }) {
  const [, h, d] = world.size
  return (
    <group name="scoreboard" position={[0, Math.min(h - 0.45, 2.45), -d / 2 + 0.08]}>
      <mesh>
        <planeGeometry args={[1.5, 0.5]} />
        <meshBasicMaterial color="#141a26" transparent opacity={0.85} />
      </mesh>
      <Text font={FONT_SEMIBOLD} fontSize={0.16} position={[0, 0.08, 0.01]} color="#ffd24a">
        {`Score ${score}`}
      </Text>
      <Text font={FONT_REGULAR} fontSize={0.055} position={[0, -0.14, 0.01]} color="#dfe6f2" maxWidth={1.4} textAlign="center">
        {message}
      </Text>
    </group>
  )
}
