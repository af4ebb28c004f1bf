// A physics object that can be picked up and thrown with a mouse, an XR controller
// (trigger ray or grip) or a hand (pinch or grab).
//
// While held, the body turns kinematic and follows the pointer; on release it turns
// dynamic again and keeps the velocity the hand had in its last moments, which
// makes it a throw.
import { useFrame, useThree } from '@react-three/fiber'
import { RigidBody, useRapier } from '@react-three/rapier'
import { useRef } from 'react'
import { Quaternion, Vector3 } from 'three'
import { usePositionalSound } from '../sound.js'

const MAX_THROW_SPEED = 12 // m/s
const VELOCITY_WINDOW = 0.15 // seconds of motion looked at for the throw velocity
const FALL_LIMIT = -10 // below this height a lost object comes back to its start

const tmpPosition = new Vector3()
const tmpQuaternion = new Quaternion()

export function Grabbable({ children, position = [0, 1, 0], rotation, colliders = 'hull', name, ...props }) {
  const body = useRef(null)
  const soundAnchor = useRef(null)
  const held = useRef(null)
  const lastKnock = useRef(0)
  const { rapier } = useRapier()
  const controls = useThree((s) => s.controls)
  const playSound = usePositionalSound(soundAnchor)

  const grab = (e) => {
    // a fingertip touch presses buttons but does not pick things up
    if (held.current || !body.current || e.pointerType === 'touch') return
    e.stopPropagation()
    e.target.setPointerCapture?.(e.pointerId)
    const rb = body.current
    const bodyPosition = new Vector3().copy(rb.translation())
    const bodyQuaternion = new Quaternion().copy(rb.rotation())
    // Rays (mouse, controller trigger) drag the object at the point they hit;
    // grabbing hands and grips carry it, rotation included.
    const carried = e.pointerType === 'grab'
    const pointerInverse = e.pointerQuaternion.clone().invert()
    held.current = {
      pointerId: e.pointerId,
      carried,
      offset: carried
        ? bodyPosition.clone().sub(e.pointerPosition).applyQuaternion(pointerInverse)
        : bodyPosition.clone().sub(e.point),
      rotationOffset: carried ? pointerInverse.multiply(bodyQuaternion) : bodyQuaternion,
      targetPosition: bodyPosition,
      targetQuaternion: bodyQuaternion.clone(),
      samples: [],
    }
    rb.setBodyType(rapier.RigidBodyType.KinematicPositionBased, true)
    if (controls) controls.enabled = false
    playSound('click', 0.4)
  }

  const move = (e) => {
    const h = held.current
    if (!h || h.pointerId !== e.pointerId) return
    if (h.carried) {
      h.targetPosition.copy(h.offset).applyQuaternion(e.pointerQuaternion).add(e.pointerPosition)
      h.targetQuaternion.copy(e.pointerQuaternion).multiply(h.rotationOffset)
    } else {
      h.targetPosition.copy(e.point).add(h.offset)
    }
  }

  const release = (e) => {
    const h = held.current
    if (!h || h.pointerId !== e.pointerId) return
    held.current = null
    h.samples.push({ time: performance.now() / 1000, position: h.targetPosition.clone() })
    e.target.releasePointerCapture?.(e.pointerId)
    if (controls) controls.enabled = true
    const rb = body.current
    if (!rb) return
    rb.setBodyType(rapier.RigidBodyType.Dynamic, true)
    // The fastest movement of the last moments is the throw: a hand often slows
    // down just before the release is noticed.
    const velocity = new Vector3()
    const step = new Vector3()
    for (let i = 1; i < h.samples.length; i++) {
      const dt = h.samples[i].time - h.samples[i - 1].time
      if (dt < 0.005) continue
      step.subVectors(h.samples[i].position, h.samples[i - 1].position).divideScalar(dt)
      if (step.lengthSq() > velocity.lengthSq()) velocity.copy(step)
    }
    if (velocity.length() > MAX_THROW_SPEED) velocity.setLength(MAX_THROW_SPEED)
    rb.setLinvel(velocity, true)
    rb.setAngvel({ x: 0, y: 0, z: 0 }, true)
  }

  useFrame(() => {
    const rb = body.current
    if (!rb) return
    const h = held.current
    if (h) {
      rb.setNextKinematicTranslation(h.targetPosition)
      rb.setNextKinematicRotation(h.targetQuaternion)
      const time = performance.now() / 1000
      h.samples.push({ time, position: h.targetPosition.clone() })
      // keep the newest samples that still span the whole window
      while (h.samples.length > 2 && time - h.samples[1].time >= VELOCITY_WINDOW) h.samples.shift()
    } else if (rb.translation().y < FALL_LIMIT) {
      rb.setTranslation(tmpPosition.fromArray(position), true)
      rb.setRotation(tmpQuaternion.identity(), true)
      rb.setLinvel({ x: 0, y: 0, z: 0 }, true)
      rb.setAngvel({ x: 0, y: 0, z: 0 }, true)
    }
  })

  // Knock when it hits something fast enough; a short pause avoids a rattle of sounds.
  const onCollisionEnter = () => {
    const rb = body.current
    const now = performance.now()
    if (!rb || now - lastKnock.current < 120) return
    const v = rb.linvel()
    const speed = Math.hypot(v.x, v.y, v.z)
    if (speed < 0.6) return
    lastKnock.current = now
    playSound('knock', Math.min(1, speed / 5))
  }

  return (
    <RigidBody
      ref={body}
      name={name}
      position={position}
      rotation={rotation}
      colliders={colliders}
      userData={{ grabbable: true, name }}
      onCollisionEnter={onCollisionEnter}
      {...props}
    >
      <group
        ref={soundAnchor}
        onPointerDown={grab}
        onPointerMove={move}
        onPointerUp={release}
        onPointerCancel={release}
      >
        {children}
      </group>
    </RigidBody>
  )
}
