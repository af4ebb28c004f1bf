// The can-knockdown game: a stand with a pyramid of cans. A can scores once, the moment it is off the
// stand (below its top), however it got there: hit by a ball, pushed, or picked up and dropped.
// `round` rebuilds the pyramid; the parent keeps the score.
import { CuboidCollider, CylinderCollider, RigidBody } from '@react-three/rapier'
import { useFrame } from '@react-three/fiber'
import { useRef } from 'react'
import { Vector3 } from 'three'
import { usePositionalSound } from '../sound.js'
import { Grabbable } from './Grabbable.jsx'

export const STAND_TOP = 0.9 // height of the stand's top, in metres
const STAND_SIZE = [0.7, 0.45] // width and depth of the top
const CAN_RADIUS = 0.033
const CAN_HEIGHT = 0.122
const GAP = 0.004 // between neighbouring cans
const where = new Vector3()
const CAN_COLOURS = ['#e5484d', '#f76b15', '#ffc53d', '#30a46c', '#3e63dd', '#8e4ec6']

// Where each can starts (the middle of the stand's top is `top`): rows from the bottom up.
export function pyramid(rows, top = [0, 0, 0]) {
  const cans = []
  for (let row = 0; row < rows; row++) {
    const count = rows - row
    for (let i = 0; i < count; i++) {
      const x = (i - (count - 1) / 2) * (2 * CAN_RADIUS + GAP)
      cans.push([top[0] + x, top[1] + CAN_HEIGHT / 2 + row * (CAN_HEIGHT + 0.001) + 0.001, top[2]])
    }
  }
  return cans
}

function Can({ name, position, top, color, onOff }) {
  const counted = useRef(false)
  const anchor = useRef(null)
  const playSound = usePositionalSound(anchor)
  const lastClang = useRef(0)

  useFrame(() => {
    if (!anchor.current || counted.current) return
    if (anchor.current.getWorldPosition(where).y < top - 0.02) {
      counted.current = true
      onOff(name)
    }
  })

  const clang = ({ target }) => {
    const v = target.rigidBody?.linvel()
    const now = performance.now()
    if (!v || now - lastClang.current < 100) return
    const speed = Math.hypot(v.x, v.y, v.z)
    if (speed < 0.4) return
    lastClang.current = now
    playSound('clang', Math.min(1, speed / 4))
  }

  return (
    <Grabbable name={name} position={position} colliders={false} onCollisionEnter={clang}>
      <CylinderCollider args={[CAN_HEIGHT / 2, CAN_RADIUS]} friction={0.6} />
      <group ref={anchor}>
        <mesh name="can-body" castShadow receiveShadow>
          <cylinderGeometry args={[CAN_RADIUS, CAN_RADIUS, CAN_HEIGHT, 24]} />
          <meshStandardMaterial color={color} metalness={0.55} roughness={0.35} />
        </mesh>
        {[1, -1].map((s) => (
          <mesh key={s} name="can-rim" position={[0, (s * CAN_HEIGHT) / 2, 0]}>
            <cylinderGeometry args={[CAN_RADIUS * 0.92, CAN_RADIUS * 0.92, 0.004, 24]} />
            <meshStandardMaterial color="#d9dde5" metalness={0.85} roughness={0.3} />
          </mesh>
        ))}
      </group>
    </Grabbable>
  )
}

export function CanStand({ position, round, rows = 3, onCanOff }) {
  // Cans are placed in world coordinates: a lost can returns to exactly where it started.
  const cans = pyramid(rows, [position[0], position[1] + STAND_TOP, position[2]])
  return (
    <group name="can-game">
      <RigidBody type="fixed" name="stand" position={position} colliders={false}>
        <CuboidCollider args={[STAND_SIZE[0] / 2, 0.025, STAND_SIZE[1] / 2]} position={[0, STAND_TOP - 0.025, 0]} />
        <mesh name="stand-top" position={[0, STAND_TOP - 0.025, 0]} castShadow receiveShadow>
          <boxGeometry args={[STAND_SIZE[0], 0.05, STAND_SIZE[1]]} />
          <meshStandardMaterial color="#c98b52" roughness={0.65} />
        </mesh>
        <mesh name="stand-column" position={[0, (STAND_TOP - 0.05) / 2, 0]} castShadow>
          <cylinderGeometry args={[0.05, 0.08, STAND_TOP - 0.05, 16]} />
          <meshStandardMaterial color="#4a5163" />
        </mesh>
        <mesh name="stand-foot" position={[0, 0.02, 0]} receiveShadow>
          <cylinderGeometry args={[0.28, 0.3, 0.04, 32]} />
          <meshStandardMaterial color="#4a5163" />
        </mesh>
      </RigidBody>
      <group key={round} name="cans">
        {cans.map((p, i) => (
          <Can key={i} name={`can-${i + 1}`} position={p} top={position[1] + STAND_TOP} color={CAN_COLOURS[i % CAN_COLOURS.length]} onOff={onCanOff} />
        ))}
      </group>
    </group>
  )
}
