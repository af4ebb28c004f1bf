// A thing everyone in the room can pick up: with the mouse, a controller's ray or grip, or a hand's pinch.
// One person holds it at a time (the room decides); while someone else holds it, it glows in their colour
// and cannot be taken. The holder moves it at once and tells the room; the others ease toward what they hear.
// Let go, it stays where it was put (lower than the floor, it rests on the floor).
import { useFrame, useThree } from '@react-three/fiber'
import { useRef } from 'react'
import { Quaternion, Vector3 } from 'three'

import { places, send, useRoom } from '../room/connection.js'
import { usePositionalSound } from '../sound.js'

const EVERY = 1 / 20 // seconds between moves sent while held
const EASE = 14

const target = new Vector3()
const targetQuaternion = new Quaternion()

export function SharedObject({ id, name = id, rest = 0.05, children }) {
  const group = useRef(null)
  const held = useRef(null)
  const sentAt = useRef(0)
  const controls = useThree((s) => s.controls)
  const playSound = usePositionalSound(group)
  const self = useRoom((s) => s.self)
  const holder = useRoom((s) => s.holders[id])
  const holderColor = useRoom((s) => s.peers[holder]?.color)
  const heldByOther = holder && holder !== self?.id

  const grab = (e) => {
    // a fingertip touch presses buttons but does not pick things up
    if (held.current || heldByOther || !group.current || e.pointerType === 'touch') return
    e.stopPropagation()
    e.target.setPointerCapture?.(e.pointerId)
    const position = group.current.position.clone()
    const quaternion = group.current.quaternion.clone()
    // Rays drag it at the point they hit; grabbing hands and grips carry it, rotation included.
    const carried = e.pointerType === 'grab'
    const pointerInverse = e.pointerQuaternion.clone().invert()
    held.current = {
      pointerId: e.pointerId,
      carried,
      offset: carried ? position.clone().sub(e.pointerPosition).applyQuaternion(pointerInverse) : position.clone().sub(e.point),
      rotationOffset: carried ? pointerInverse.multiply(quaternion) : quaternion,
      position,
      quaternion: quaternion.clone(),
    }
    if (controls) controls.enabled = false
    send({ type: 'grab', object: id })
    playSound('click', 0.4)
  }

  const move = (e) => {
    const h = held.current
    if (!h || h.pointerId !== e.pointerId) return
    if (h.carried) {
      h.position.copy(h.offset).applyQuaternion(e.pointerQuaternion).add(e.pointerPosition)
      h.quaternion.copy(e.pointerQuaternion).multiply(h.rotationOffset)
    } else {
      h.position.copy(e.point).add(h.offset)
    }
    h.position.y = Math.max(rest, h.position.y)
  }

  const release = (e) => {
    const h = held.current
    if (!h || h.pointerId !== e.pointerId) return
    held.current = null
    e.target.releasePointerCapture?.(e.pointerId)
    if (controls) controls.enabled = true
    const place = { position: h.position.toArray(), quaternion: h.quaternion.toArray() }
    places.set(id, place)
    send({ type: 'release', object: id, ...place })
    playSound('knock', 0.3)
  }

  useFrame((state, delta) => {
    const object = group.current
    if (!object) return
    const h = held.current
    if (h) {
      object.position.copy(h.position)
      object.quaternion.copy(h.quaternion)
      if (state.clock.elapsedTime - sentAt.current >= EVERY) {
        sentAt.current = state.clock.elapsedTime
        const place = { position: h.position.toArray(), quaternion: h.quaternion.toArray() }
        places.set(id, place)
        send({ type: 'move', object: id, ...place })
      }
      return
    }
    const place = places.get(id)
    if (!place) return
    const t = 1 - Math.exp(-EASE * delta)
    object.position.lerp(target.fromArray(place.position), t)
    object.quaternion.slerp(targetQuaternion.fromArray(place.quaternion), t)
  })

  const start = places.get(id)
  return (
    <group
      ref={group}
      name={name}
      position={start?.position}
      quaternion={start?.quaternion}
      userData={{ shared: id, holder }}
      onPointerDown={grab}
      onPointerMove={move}
      onPointerUp={release}
      onPointerCancel={release}
    >
      {children}
      {heldByOther ? (
        <mesh name="held-glow" scale={1.25}>
          <sphereGeometry args={[0.09, 24, 12]} />
          <meshBasicMaterial color={holderColor ?? '#ffffff'} transparent opacity={0.25} depthWrite={false} />
        </mesh>
      ) : null}
    </group>
  )
}
