import { OrbitControls } from '@react-three/drei'
import { Canvas } from '@react-three/fiber'
import { createXRStore, noEvents, PointerEvents, XR, XROrigin, useXR } from '@react-three/xr'
import { Suspense, useCallback, useEffect, useState } from 'react'
import { OptionButton } from './components/OptionButton.jsx'
import { PhotographedRoom, TABLE_POSITION, TABLE_TOP } from './components/PhotographedRoom.jsx'
import { RoomPlacement } from './components/RoomPlacement.jsx'
import { TableLamp } from './components/TableLamp.jsx'
import { SoundListener } from './sound.js'

// One XR store for every device: headsets and glasses with hands or controllers, phones (a tap is a
// select) and, outside XR, the mouse and touch screen. The hit test finds real surfaces where the
// device sees the room. Controller and hand models come from public/xr-profiles.
const store = createXRStore({
  emulate: false,
  hitTest: true,
  handTracking: true,
  baseAssetPath: new URL(`${import.meta.env.BASE_URL}xr-profiles/`, window.location.href).href,
  defaultControllerProfileId: 'meta-quest-touch-plus',
})

export const COLOURS = [
  { id: 'linen', label: 'Linen', shade: '#efe6d6', base: '#3a3a3c' },
  { id: 'olive', label: 'Olive', shade: '#8c9a5b', base: '#c8b68e' },
  { id: 'navy', label: 'Navy', shade: '#2f4066', base: '#d9d5cc' },
]

const TABLE_SPOT = [TABLE_POSITION[0], TABLE_TOP, TABLE_POSITION[2]]

export default function App() {
  return (
    <>
      <Canvas shadows="percentage" events={noEvents} camera={{ position: [0, 1.35, 0.2], fov: 55 }}>
        <PointerEvents />
        <XR store={store}>
          <SoundListener />
          <OrbitControls makeDefault target={[0, 0.75, -1.1]} enableDamping minDistance={0.5} maxDistance={2.6} maxPolarAngle={Math.PI * 0.47} />
          <XROrigin position={[0, 0, 0]} />
          <Lights />
          {/* the room is drawn at once; the product and its labelled buttons come when the font is ready */}
          <PhotographedRoom />
          <Suspense fallback={null}>
            <Product />
          </Suspense>
        </XR>
      </Canvas>
      <Overlay />
    </>
  )
}

function Lights() {
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  return (
    <>
      <hemisphereLight args={['#fff6ea', '#6b5a4a', inAR ? 1.3 : 1.0]} />
      {/* the window's daylight of the photographed room, from the left */}
      <directionalLight
        name="window-light"
        position={[-2.5, 2.4, -0.4]}
        intensity={inAR ? 0.8 : 1.6}
        castShadow
        shadow-mapSize={[1024, 1024]}
        shadow-radius={6}
        shadow-camera-left={-1.5}
        shadow-camera-right={1.5}
        shadow-camera-top={1.5}
        shadow-camera-bottom={-1.5}
      />
    </>
  )
}

// The lamp and its colour buttons, which travel with it. Outside AR it stands on the table of the
// photographed room; in AR the person puts it on a real surface, and can move it again.
function Product() {
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  const [colourId, setColourId] = useState(COLOURS[0].id)
  const [on, setOn] = useState(true)
  const [placed, setPlaced] = useState(null)
  const [placing, setPlacing] = useState(false)
  const colour = COLOURS.find((c) => c.id === colourId)

  useEffect(() => {
    setPlacing(inAR)
    if (!inAR) setPlaced(null)
  }, [inAR])
  const place = useCallback((position) => {
    setPlaced(position)
    setPlacing(false)
  }, [])

  const position = inAR ? placed : TABLE_SPOT
  return (
    <>
      {position && (
        <group name="product" position={position}>
          <TableLamp
            colour={colour}
            on={on}
            onPress={(e) => {
              e.stopPropagation()
              setOn((o) => !o)
            }}
          />
          <group name="colour-buttons" position={[0.3, 0.1, 0.12]} rotation-y={-0.35}>
            {COLOURS.map((c, i) => (
              <OptionButton
                key={c.id}
                name={`colour-${c.id}`}
                label={c.label}
                color={c.shade}
                selected={c.id === colourId}
                onPress={() => setColourId(c.id)}
                position={[0, 0.24 - i * 0.12, 0]}
                radius={0.032}
              />
            ))}
            {inAR && (
              <OptionButton name="move-button" label="Move" color="#30a46c" selected={placing} onPress={() => setPlacing(true)} position={[0, -0.12, 0]} radius={0.032} />
            )}
          </group>
        </group>
      )}
      {inAR && <RoomPlacement active={placing} onPlace={place} />}
    </>
  )
}

// What this device can do decides what the page offers: a headset or phone that sees the room gets
// "View in your room", one that does not gets "Enter VR" (the photographed room around you), and
// everyone gets a hint in the words of their own input.
function Overlay() {
  const [supported, setSupported] = useState({ vr: false, ar: false })
  const [touch] = useState(() => typeof window !== 'undefined' && window.matchMedia?.('(pointer: coarse)').matches)
  useEffect(() => {
    const xr = navigator.xr
    if (!xr) return
    Promise.all([
      xr.isSessionSupported('immersive-vr').catch(() => false),
      xr.isSessionSupported('immersive-ar').catch(() => false),
    ]).then(([vr, ar]) => setSupported({ vr, ar }))
  }, [])
  return (
    <>
      <div className="hint">
        {touch ? 'Drag to look around, pinch to zoom, tap a colour or the lamp.' : 'Drag to look around, scroll to zoom, click a colour or the lamp.'}
      </div>
      <div className="xr-buttons">
        {supported.ar && <button onClick={() => store.enterAR()}>View in your room</button>}
        {supported.vr && !supported.ar && <button onClick={() => store.enterVR()}>Enter VR</button>}
      </div>
    </>
  )
}
