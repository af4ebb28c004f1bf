// A slider you drag with a pinch, a controller's trigger, a finger sliding along it, or the mouse.
// uikit has no slider of its own: the track catches the pointer, keeps it while pressed
// (pointer capture, so a hand may drift off the track), and turns where the pointer is along the track
// into a value.
import { Container, Text } from '@react-three/uikit'
import { useRef } from 'react'
import { Vector3 } from 'three'
import { theme } from './theme.js'

const local = new Vector3()

export function Slider({ label, value, min = 0, max = 1, step = 0, format = (v) => v.toFixed(2), onChange, name }) {
  const track = useRef(null)
  const dragging = useRef(null)
  const fraction = (value - min) / (max - min)

  const follow = (e) => {
    if (!track.current) return
    // the track's own space runs from -0.5 to 0.5 across its width
    track.current.worldToLocal(local.copy(e.point))
    const f = Math.min(1, Math.max(0, local.x + 0.5))
    let next = min + f * (max - min)
    if (step > 0) next = Math.round(next / step) * step
    if (next !== value) onChange(next)
  }

  return (
    <Container name={name} flexDirection="column" gap={8}>
      <Container flexDirection="row" justifyContent="space-between">
        <Text fontSize={22} color={theme.muted}>
          {label}
        </Text>
        <Text fontSize={22} fontWeight="semi-bold" color={theme.text}>
          {format(value)}
        </Text>
      </Container>
      <Container
        ref={track}
        height={56}
        flexDirection="column"
        justifyContent="center"
        cursor="pointer"
        onPointerDown={(e) => {
          e.stopPropagation()
          dragging.current = e.pointerId
          e.target.setPointerCapture?.(e.pointerId)
          follow(e)
        }}
        onPointerMove={(e) => {
          if (dragging.current === e.pointerId) follow(e)
        }}
        onPointerUp={(e) => {
          if (dragging.current !== e.pointerId) return
          dragging.current = null
          e.target.releasePointerCapture?.(e.pointerId)
        }}
      >
        <Container width="100%" height={12} borderRadius={6} backgroundColor={theme.off} flexDirection="row">
          <Container width={`${fraction * 100}%`} height={12} borderRadius={6} backgroundColor={theme.accent} />
        </Container>
        <Container
          positionType="absolute"
          positionLeft={`${fraction * 100}%`}
          positionTop={6}
          marginLeft={-22}
          width={44}
          height={44}
          borderRadius={22}
          backgroundColor="#ffffff"
          hover={{ backgroundColor: '#dce7ff' }}
          transformTranslateZ={4}
        />
      </Container>
    </Container>
  )
}
