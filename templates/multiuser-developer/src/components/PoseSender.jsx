// Tells the room where this person's head and hands are, a few times a second. In VR or AR the hands are the
// controllers or tracked hands; on a computer they are drawn at rest below the head, so that the others still
// see a body that turns with the view.
import { useFrame } from '@react-three/fiber'
import { useRef } from 'react'
import { Quaternion, Vector3 } from 'three'

import { send } from '../room/connection.js'

const EVERY = 1 / 15 // seconds between poses
const REST = { left: new Vector3(-0.22, -0.45, -0.25), right: new Vector3(0.22, -0.45, -0.25) }

const position = new Vector3()
const quaternion = new Quaternion()
const offset = new Vector3()

const round = (n) => Math.round(n * 1000) / 1000
const pack = (p, q) => [p.x, p.y, p.z, q.x, q.y, q.z, q.w].map(round)

function handPose(frame, space, source) {
  const pose = frame.getPose(source.gripSpace ?? source.targetRaySpace, space)
  if (!pose) return null
  const { position: p, orientation: q } = pose.transform
  return [p.x, p.y, p.z, q.x, q.y, q.z, q.w].map(round)
}

export function PoseSender() {
  const last = useRef(0)
  useFrame((state, _delta, frame) => {
    const now = state.clock.elapsedTime
    if (now - last.current < EVERY) return
    last.current = now
    state.camera.getWorldPosition(position)
    state.camera.getWorldQuaternion(quaternion)
    const head = pack(position, quaternion)
    let left = null
    let right = null
    const space = state.gl.xr.getReferenceSpace()
    if (frame && space) {
      for (const source of frame.session.inputSources) {
        if (source.handedness === 'left') left = handPose(frame, space, source)
        if (source.handedness === 'right') right = handPose(frame, space, source)
      }
    } else {
      left = pack(offset.copy(REST.left).applyQuaternion(quaternion).add(position), quaternion)
      right = pack(offset.copy(REST.right).applyQuaternion(quaternion).add(position), quaternion)
    }
    send({ type: 'pose', head, left, right })
  })
  return null
}
