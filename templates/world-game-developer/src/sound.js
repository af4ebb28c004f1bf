// Sounds made at run time with the Web Audio API: no audio files, nothing fetched.
// Browsers only start audio after a user gesture, so the listener (and its AudioContext)
// is created on the first press anywhere on the page; before that, sounds are skipped.
import { useThree } from '@react-three/fiber'
import { useCallback, useEffect, useRef } from 'react'
import { AudioListener, PositionalAudio } from 'three'

let listener = null
const buffers = new Map()
const waiting = new Set()

function startAudio() {
  if (listener) return
  listener = new AudioListener()
  listener.context.resume().catch(() => {})
  for (const attach of waiting) attach(listener)
  waiting.clear()
}

if (typeof window !== 'undefined') {
  window.addEventListener('pointerdown', startAudio, { capture: true, once: true })
  window.addEventListener('keydown', startAudio, { capture: true, once: true })
}

// Each sound is a short buffer filled sample by sample.
const SOUNDS = {
  // a wooden knock: a quickly falling tone with a click of noise on top
  knock(t, rnd) {
    const tone = Math.sin(2 * Math.PI * (220 - 90 * t) * t) * Math.exp(-t * 38)
    const click = (rnd() * 2 - 1) * Math.exp(-t * 220)
    return 0.8 * tone + 0.35 * click
  },
  // a bright two-note chime for scoring
  chime(t) {
    const first = Math.sin(2 * Math.PI * 880 * t) * Math.exp(-t * 6)
    const second = t > 0.09 ? Math.sin(2 * Math.PI * 1318.5 * (t - 0.09)) * Math.exp(-(t - 0.09) * 5) : 0
    return 0.45 * first + 0.45 * second
  },
  // a short mechanical click for buttons
  click(t, rnd) {
    return (0.6 * Math.sign(Math.sin(2 * Math.PI * 1400 * t)) + 0.4 * (rnd() * 2 - 1)) * Math.exp(-t * 90)
  },
}
const LENGTHS = { knock: 0.18, chime: 0.9, click: 0.06 }

function getBuffer(context, name) {
  let buffer = buffers.get(name)
  if (buffer) return buffer
  const length = Math.ceil(LENGTHS[name] * context.sampleRate)
  buffer = context.createBuffer(1, length, context.sampleRate)
  const data = buffer.getChannelData(0)
  let seed = 1234567
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648)
  for (let i = 0; i < length; i++) data[i] = SOUNDS[name](i / context.sampleRate, rnd)
  buffers.set(name, buffer)
  return buffer
}

/** Puts the audio listener on the camera, which is the head in XR. */
export function SoundListener() {
  const camera = useThree((s) => s.camera)
  useEffect(() => {
    let attached = null
    const attach = (l) => {
      camera.add(l)
      attached = l
    }
    if (listener) attach(listener)
    else waiting.add(attach)
    return () => {
      waiting.delete(attach)
      if (attached) camera.remove(attached)
    }
  }, [camera])
  return null
}

/**
 * Returns play(name, volume) that plays a sound at the object in `ref`,
 * positioned in 3D relative to the listener.
 */
export function usePositionalSound(ref) {
  const audio = useRef(null)
  useEffect(
    () => () => {
      if (audio.current) {
        if (audio.current.isPlaying) audio.current.stop()
        audio.current.removeFromParent()
        audio.current.disconnect()
      }
    },
    [],
  )
  return useCallback(
    (name, volume = 1) => {
      const target = ref.current
      if (!listener || !target) return
      if (!audio.current) {
        audio.current = new PositionalAudio(listener)
        audio.current.name = 'sound'
        audio.current.setRefDistance(0.6)
        audio.current.setRolloffFactor(1.5)
      }
      const sound = audio.current
      if (sound.parent !== target) target.add(sound)
      if (sound.isPlaying) sound.stop()
      sound.setBuffer(getBuffer(listener.context, name))
      sound.setVolume(Math.min(1, Math.max(0, volume)))
      sound.play()
    },
    [ref],
  )
}
