// The shared board: everyone presses the same buttons and sees the same result. The colour buttons light
// the lamp for all, "Count" adds one to a counter all see, and the board says who pressed last.
import { Text } from '@react-three/drei'

import { FONT_REGULAR, FONT_SEMIBOLD } from '../fonts.js'
import { send, useRoom } from '../room/connection.js'
import { PushButton } from './PushButton.jsx'

const LAMP_COLORS = { red: '#e5484d', green: '#30a46c', blue: '#3e63dd' }

export function Board({ position = [-1.1, 0, -2.3], rotation = [0, 0.4, 0] }) {
  const board = useRoom((s) => s.board)
  const status = useRoom((s) => s.status)
  const peers = useRoom((s) => s.peers)
  const lastColor = board.last && LAMP_COLORS[board.last.button]
  const lamp = lastColor ?? '#555b66'
  const count = board.counts?.count ?? 0
  const people = Object.keys(peers).length + 1
  const line =
    status !== 'online'
      ? 'Connecting to the room…'
      : board.last
        ? `${board.last.by} pressed ${board.last.button}`
        : `${people} ${people === 1 ? 'person' : 'people'} here`

  return (
    <group name="board" position={position} rotation={rotation}>
      <mesh name="board-stand" position={[0, 0.5, 0]} castShadow>
        <boxGeometry args={[0.06, 1, 0.06]} />
        <meshStandardMaterial color="#2b2f3a" />
      </mesh>
      <mesh name="board-panel" position={[0, 1.25, 0]} castShadow receiveShadow>
        <boxGeometry args={[0.8, 0.5, 0.04]} />
        <meshStandardMaterial color="#1c2130" roughness={0.7} />
      </mesh>
      <mesh name="lamp" position={[0, 1.62, 0]}>
        <sphereGeometry args={[0.08, 32, 16]} />
        <meshStandardMaterial color={lamp} emissive={lamp} emissiveIntensity={lastColor ? 0.8 : 0.1} />
      </mesh>
      <Text name="board-count" font={FONT_SEMIBOLD} fontSize={0.12} color="#f4f6fb" position={[0, 1.36, 0.025]}>
        {String(count)}
      </Text>
      <Text name="board-line" font={FONT_REGULAR} fontSize={0.04} color="#c9d1e3" position={[0, 1.2, 0.025]} maxWidth={0.72}>
        {line}
      </Text>
      <group position={[0, 1.05, 0.05]} rotation={[Math.PI / 2, 0, 0]}>
        {['red', 'green', 'blue', 'count'].map((button, i) => (
          <PushButton
            key={button}
            name={`board-${button}`}
            label={button === 'count' ? 'Count' : ''}
            color={LAMP_COLORS[button] ?? '#f4f6fb'}
            position={[-0.27 + i * 0.18, 0, 0]}
            onPress={() => send({ type: 'press', button })}
          />
        ))}
      </group>
    </group>
  )
}
