import { Canvas } from '@react-three/fiber'
import { createXRStore, noEvents, PointerEvents, XR, useXR } from '@react-three/xr'
import { Suspense, useEffect, useState } from 'react'
import { ITEMS } from './placing/items.jsx'
import { placement, PlacedThings, PlacingSurface } from './placing/Placer.jsx'
import { SoundListener } from './sound.js'
import { useCollider } from './world/Collider.jsx'
import { useWorld } from './world/loadWorld.js'
import { FRAME_LOOP, PIXEL_RATIO } from './world/quality.js'
import { SplatWorld } from './world/SplatWorld.jsx'
import { insideRoom, Visitor } from './world/Visitor.jsx'

// One XR store for the page. Controller and hand models come from public/xr-profiles.
const store = createXRStore({
  emulate: false,
  baseAssetPath: new URL(`${import.meta.env.BASE_URL}xr-profiles/`, window.location.href).href,
  defaultControllerProfileId: 'meta-quest-touch-plus',
})

export default function App() {
  const [kind, setKind] = useState('plant')
  const [note, setNote] = useState('Choose a thing, then click a floor, a table top or a wall.')
  return (
    <>
      <Canvas dpr={PIXEL_RATIO} frameloop={FRAME_LOOP} events={noEvents} camera={{ position: [0, 1.6, 2], fov: 70, near: 0.05, far: 200 }}>
        <PointerEvents />
        <XR store={store}>
          <Background />
          <SoundListener />
          <hemisphereLight args={['#fff4e6', '#3a3128', 1.0]} />
          <directionalLight name="sun" position={[-3, 5, 2]} intensity={1.6} />
          <Suspense fallback={null}>
            <Room kind={kind} setNote={setNote} />
          </Suspense>
        </XR>
      </Canvas>
      <div className="palette">
        {Object.entries(ITEMS).map(([key, item]) => (
          <button key={key} className={key === kind ? 'chosen' : ''} onClick={() => setKind(key)}>
            {item.label}
          </button>
        ))}
        <span>{note}</span>
      </div>
      <EnterButtons />
    </>
  )
}

// The captured room, and what you put in it.
function Room({ kind, setNote }) {
  const world = useWorld()
  const collider = useCollider(world)
  const [feet, setFeet] = useState(world.spawn)
  // Two things to start with, standing on the real floor and on the first table top of the capture.
  const [things, setThings] = useState(() => {
    const table = world.surfaces[0]
    const start = [{ id: 1, kind: 'plant', position: [world.size[0] / 2 - 0.8, 0, world.spawn[2] - 1.2], quaternion: [0, 0, 0, 1] }]
    if (table) start.push({ id: 2, kind: 'vase', position: table.top, quaternion: [0, 0, 0, 1] })
    return start
  })
  const pick = (point, normal) => {
    const where = placement(kind, point, normal)
    if (where.error) return setNote(where.error)
    setThings((list) => [...list, { id: (list.at(-1)?.id ?? 0) + 1, kind, ...where }])
    setNote(`Placed a ${ITEMS[kind].label.toLowerCase()}. Click it to take it away.`)
  }
  return (
    <>
      <SplatWorld world={world} />
      <Visitor feet={feet} setFeet={setFeet} constrain={insideRoom(world)} />
      <PlacingSurface meshes={collider} onPick={pick} />
      <PlacedThings things={things} onRemove={(id) => setThings((list) => list.filter((t) => t.id !== id))} />
    </>
  )
}

// A dark background on the desktop and in VR; in AR the capture hides the real room anyway.
function Background() {
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  return inAR ? null : <color attach="background" args={['#10131a']} />
}

function EnterButtons() {
  const [supported, setSupported] = useState({ vr: false, ar: false })
  useEffect(() => {
    const xr = navigator.xr
    if (!xr) return
    Promise.all([
      xr.isSessionSupported('immersive-vr').catch(() => false),
      xr.isSessionSupported('immersive-ar').catch(() => false),
    ]).then(([vr, ar]) => setSupported({ vr, ar }))
  }, [])
  return (
    <div className="xr-buttons">
      <button
        disabled={!supported.vr}
        title={supported.vr ? 'Enter the room with your headset' : 'No VR headset found by this browser'}
        onClick={() => store.enterVR()}
      >
        Enter VR
      </button>
      {supported.ar && <button onClick={() => store.enterAR()}>Enter AR</button>}
    </div>
  )
}
