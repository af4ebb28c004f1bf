// Everyone else in the room: a head with a visor and a name above it, and two hands, in the colour the room
// gave them. Poses arrive a few times a second; each frame eases toward the latest.
import { Text } from '@react-three/drei'
import { useFrame } from '@react-three/fiber'
import { useRef } from 'react'

import { FONT_SEMIBOLD } from '../fonts.js'
import { poses, useRoom } from '../room/connection.js'

const EASE = 12 // per second

function follow(object, pose, delta) {
  if (!object) return
  object.visible = Boolean(pose)
  if (!pose) return
  const t = 1 - Math.exp(-EASE * delta)
  object.position.lerp({ x: pose[0], y: pose[1], z: pose[2] }, t)
  object.quaternion.slerp({ x: pose[3], y: pose[4], z: pose[5], w: pose[6], isQuaternion: true }, t)
}

function Avatar({ id, name, color }) {
  const head = useRef(null)
  const left = useRef(null)
  const right = useRef(null)
  useFrame((_state, delta) => {
    const pose = poses.get(id)
    follow(head.current, pose?.head, delta)
    follow(left.current, pose?.left, delta)
    follow(right.current, pose?.right, delta)
  })
  return (
    <group name={`avatar-${name}`}>
      <group ref={head} name="avatar-head" visible={false}>
        <mesh name="avatar-skull" castShadow>
          <sphereGeometry args={[0.11, 32, 16]} />
          <meshStandardMaterial color={color} roughness={0.5} />
        </mesh>
        <mesh name="avatar-visor" position={[0, 0.01, -0.085]}>
          <boxGeometry args={[0.16, 0.06, 0.05]} />
          <meshStandardMaterial color="#10131a" roughness={0.2} metalness={0.5} />
        </mesh>
        <Text
          name="avatar-name"
          font={FONT_SEMIBOLD}
          fontSize={0.06}
          color="#f4f6fb"
          anchorX="center"
          anchorY="bottom"
          position={[0, 0.17, 0]}
          outlineWidth={0.004}
          outlineColor="#10131a"
        >
          {name}
        </Text>
      </group>
      {[left, right].map((hand, i) => (
        <mesh key={i} ref={hand} name={i ? 'avatar-right-hand' : 'avatar-left-hand'} visible={false} castShadow>
          <boxGeometry args={[0.07, 0.03, 0.1]} />
          <meshStandardMaterial color={color} roughness={0.5} />
        </mesh>
      ))}
    </group>
  )
}

export function Avatars() {
  const peers = useRoom((s) => s.peers)
  return (
    <group name="people">
      {Object.values(peers).map((peer) => (
        <Avatar key={peer.id} {...peer} />
      ))}
    </group>
  )
}
