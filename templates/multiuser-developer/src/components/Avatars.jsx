// Everyone else in the room: a head with a visor and a name tag above it, and two hands, in the colour the room
// gave them. Poses arrive a few times a second; each frame eases toward the latest.
import { Billboard, Text } from '@react-three/drei'
import { useFrame } from '@react-three/fiber'
import { useRef } from 'react'
import { Quaternion, Vector3 } from 'three'

import { FONT_SEMIBOLD } from '../fonts.js'
import { poses, useRoom } from '../room/connection.js'

const EASE = 12 // per second

const position = new Vector3()
const quaternion = new Quaternion()

function follow(object, pose, delta) {
  if (!object) return
  const appearing = !object.visible
  object.visible = Boolean(pose)
  if (!pose) return
  // A hand that appears (or a person who arrives) is put in place at once, not flown in from where it was.
  const t = appearing ? 1 : 1 - Math.exp(-EASE * delta)
  object.position.lerp(position.fromArray(pose, 0), t)
  object.quaternion.slerp(quaternion.fromArray(pose, 3), t)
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
        {/* the name tag turns to whoever looks at it */}
        <Billboard position={[0, 0.17, 0]}>
          <Text
            name="avatar-name"
            font={FONT_SEMIBOLD}
            fontSize={0.06}
            color="#f4f6fb"
            anchorX="center"
            anchorY="bottom"
            outlineWidth={0.004}
            outlineColor="#10131a"
          >
            {name}
          </Text>
        </Billboard>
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
