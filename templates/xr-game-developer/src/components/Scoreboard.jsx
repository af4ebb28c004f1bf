// A board on two posts with readable text: the score and a line of messages.
import { Text } from '@react-three/drei'
import { CuboidCollider, RigidBody } from '@react-three/rapier'
import { FONT_REGULAR, FONT_SEMIBOLD } from '../fonts.js'

const HEIGHT = 1.75 // height of the board's centre above the floor

export function Scoreboard({ score, message, position, rotation }) {
  return (
    <RigidBody type="fixed" name="scoreboard" position={position} rotation={rotation} colliders={false}>
      <CuboidCollider args={[0.7, 0.35, 0.02]} position={[0, HEIGHT, 0]} />
      {[-0.6, 0.6].map((x) => (
        <mesh key={x} name="post" position={[x, (HEIGHT - 0.35) / 2, -0.03]} castShadow>
          <boxGeometry args={[0.04, HEIGHT - 0.35, 0.04]} />
          <meshStandardMaterial color="#555d6e" />
        </mesh>
      ))}
      <group position={[0, HEIGHT, 0]}>
        <mesh name="board" castShadow receiveShadow>
          <boxGeometry args={[1.4, 0.7, 0.04]} />
          <meshStandardMaterial color="#1c2230" roughness={0.8} />
        </mesh>
        <Text name="score-label" font={FONT_SEMIBOLD} fontSize={0.07} color="#9fb3d9" position={[0, 0.24, 0.021]}>
          SCORE
        </Text>
        <Text name="score" font={FONT_SEMIBOLD} fontSize={0.22} color="#ffffff" position={[0, 0.06, 0.021]}>
          {String(score)}
        </Text>
        <Text
          name="message"
          font={FONT_REGULAR}
          fontSize={0.05}
          color="#d7deea"
          maxWidth={1.25}
          textAlign="center"
          position={[0, -0.2, 0.021]}
        >
          {message}
        </Text>
      </group>
    </RigidBody>
  )
}
