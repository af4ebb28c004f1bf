// The person in the world. On a headset the XR origin stands at `feet` and the person looks around with
// their head; on the desktop the camera stands at eye height above `feet` and looks where the mouse drags
// it, and W A S D or the arrow keys walk. Every step goes through `constrain(from, to)`, which returns
// where the step really ends (kept inside the room, or stopped by walls).
import { useFrame, useThree } from '@react-three/fiber'
import { TeleportTarget, XROrigin, useXR } from '@react-three/xr'
import { useEffect, useRef } from 'react'
import { Vector3 } from 'three'

export const EYE_HEIGHT = 1.6
const WALK_SPEED = 1.6 // metres per second
const LOOK_SPEED = 0.004 // radians per pixel dragged
const KEYS = { KeyW: [0, 1], ArrowUp: [0, 1], KeyS: [0, -1], ArrowDown: [0, -1], KeyA: [-1, 0], ArrowLeft: [-1, 0], KeyD: [1, 0], ArrowRight: [1, 0] }

// Whether the last press on the canvas was a drag (looking around) rather than a click.
let lastPressDragged = false
export const wasDrag = () => lastPressDragged

/** Keeps a step inside the room's walls, with a margin for the body. */
export function insideRoom(world, margin = 0.3) {
  const [w, , d] = world.size
  return (from, to) => [
    Math.max(-w / 2 + margin, Math.min(w / 2 - margin, to[0])),
    to[1],
    Math.max(-d / 2 + margin, Math.min(d / 2 - margin, to[2])),
  ]
}

export function Visitor({ feet, setFeet, constrain, heading = 0 }) {
  const camera = useThree((s) => s.camera)
  const canvas = useThree((s) => s.gl.domElement)
  const invalidate = useThree((s) => s.invalidate)
  const inXR = useXR((s) => s.session != null)
  const look = useRef({ yaw: heading, pitch: -0.08 })
  const keys = useRef(new Set())
  const position = useRef(feet)
  position.current = feet

  useEffect(() => {
    let start = null
    let last = null
    const down = (e) => {
      start = last = [e.clientX, e.clientY]
      lastPressDragged = false
    }
    const move = (e) => {
      if (!start) return
      look.current.yaw += (e.clientX - last[0]) * LOOK_SPEED
      look.current.pitch = Math.max(-1.3, Math.min(1.3, look.current.pitch + (e.clientY - last[1]) * LOOK_SPEED))
      last = [e.clientX, e.clientY]
      invalidate()
      if (Math.hypot(last[0] - start[0], last[1] - start[1]) > 5) lastPressDragged = true
    }
    const up = () => (start = null)
    const keyDown = (e) => {
      if (!KEYS[e.code]) return
      keys.current.add(e.code)
      invalidate()
    }
    const keyUp = (e) => keys.current.delete(e.code)
    canvas.addEventListener('pointerdown', down)
    window.addEventListener('pointermove', move)
    window.addEventListener('pointerup', up)
    window.addEventListener('keydown', keyDown)
    window.addEventListener('keyup', keyUp)
    window.addEventListener('blur', () => keys.current.clear())
    return () => {
      canvas.removeEventListener('pointerdown', down)
      window.removeEventListener('pointermove', move)
      window.removeEventListener('pointerup', up)
      window.removeEventListener('keydown', keyDown)
      window.removeEventListener('keyup', keyUp)
    }
  }, [canvas, invalidate])

  useFrame((_, delta) => {
    if (inXR) return
    const { yaw, pitch } = look.current
    if (keys.current.size) {
      let [side, forward] = [0, 0]
      for (const code of keys.current) {
        side += KEYS[code][0]
        forward += KEYS[code][1]
      }
      const step = Math.min(delta, 0.1) * WALK_SPEED
      const from = position.current
      const to = [
        from[0] + (side * Math.cos(yaw) - forward * Math.sin(yaw)) * step,
        from[1],
        from[2] + (-side * Math.sin(yaw) - forward * Math.cos(yaw)) * step,
      ]
      const next = constrain ? constrain(from, to) : to
      position.current = next
      setFeet(next)
      invalidate() // keep walking on a canvas that draws on demand
    }
    const [x, y, z] = position.current
    camera.position.set(x, y + EYE_HEIGHT, z)
    camera.rotation.set(pitch, yaw, 0, 'YXZ')
  })

  return <XROrigin position={feet} />
}

const target = new Vector3()

/**
 * The floor you can teleport on: point a controller or hand at it (or click it on the desktop) to stand
 * there. Invisible; it lies just above the world's floor.
 */
export function TeleportFloor({ world, onTeleport }) {
  const [w, , d] = world.size
  const go = (point) => onTeleport([point.x, 0, point.z])
  return (
    <TeleportTarget onTeleport={(p) => go(target.copy(p))}>
      <mesh
        name="teleport-floor"
        rotation={[-Math.PI / 2, 0, 0]}
        position={[0, 0.01, 0]}
        onClick={(e) => !wasDrag() && go(e.point)}
      >
        <planeGeometry args={[w, d]} />
        <meshBasicMaterial transparent opacity={0} depthWrite={false} />
      </mesh>
    </TeleportTarget>
  )
}
