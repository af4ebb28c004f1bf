import { Canvas } from '@react-three/fiber'
import { createXRStore, noEvents, PointerEvents, XR, useXR } from '@react-three/xr'
import { Suspense, useEffect, useMemo, useState } from 'react'
import { InfoPoint } from './components/InfoPoint.jsx'
import { SoundListener } from './sound.js'
import { STOPS } from './tour/stops.js'
import { useCollider } from './world/Collider.jsx'
import { useWorld } from './world/loadWorld.js'
import { FRAME_LOOP, PIXEL_RATIO } from './world/quality.js'
import { freeSpot, solidWalk } from './world/solidWalk.js'
import { SplatWorld } from './world/SplatWorld.jsx'
import { Visitor } from './world/Visitor.jsx'

// One XR store for the page. Controller and hand models come from public/xr-profiles.
const store = createXRStore({
  emulate: false,
  baseAssetPath: new URL(`${import.meta.env.BASE_URL}xr-profiles/`, window.location.href).href,
  defaultControllerProfileId: 'meta-quest-touch-plus',
})

export default function App() {
  // The tour lives outside the canvas so the page's buttons can drive it: null, or the stop's index.
  const [tourStop, setTourStop] = useState(null)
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
            <Place tourStop={tourStop} />
          </Suspense>
        </XR>
      </Canvas>
      <TourButtons stop={tourStop} setStop={setTourStop} />
      <EnterButtons />
    </>
  )
}

// The world, the solid walking through it, and its info points.
function Place({ tourStop }) {
  const world = useWorld()
  const collider = useCollider(world)
  const constrain = useMemo(() => solidWalk(collider, world), [collider, world])
  const stops = useMemo(
    () => STOPS.map((s) => ({ ...s, position: freeSpot(collider, world, s.at[0] * world.size[0], s.at[1] * world.size[2]) })),
    [collider, world],
  )
  const [feet, setFeet] = useState(() => freeSpot(collider, world, world.spawn[0], world.spawn[2]))
  const [heading, setHeading] = useState(0)
  const [open, setOpen] = useState(() => new Set())

  // A tour stop puts you a step in front of its info point, facing the way the stop says.
  useEffect(() => {
    if (tourStop === null) return
    const stop = stops[tourStop]
    setFeet(freeSpot(collider, world, stop.position[0] + Math.sin(stop.look) * 0.9, stop.position[2] + Math.cos(stop.look) * 0.9))
    setHeading(stop.look)
  }, [tourStop, stops, collider, world])

  const toggle = (name) =>
    setOpen((was) => {
      const next = new Set(was)
      if (!next.delete(name)) next.add(name)
      return next
    })
  return (
    <>
      <SplatWorld world={world} />
      <Visitor feet={feet} setFeet={setFeet} constrain={constrain} heading={heading} />
      <group name="info-points">
        {stops.map((stop, i) => (
          <InfoPoint key={stop.name} stop={stop} position={stop.position} open={open.has(stop.name) || tourStop === i} onToggle={() => toggle(stop.name)} />
        ))}
      </group>
    </>
  )
}

function TourButtons({ stop, setStop }) {
  if (stop === null) {
    return (
      <div className="tour-buttons">
        <button onClick={() => setStop(0)}>Start the tour</button>
      </div>
    )
  }
  const last = stop === STOPS.length - 1
  return (
    <div className="tour-buttons">
      <span>
        Stop {stop + 1} of {STOPS.length}
      </span>
      {!last && <button onClick={() => setStop(stop + 1)}>Next stop</button>}
      <button onClick={() => setStop(null)}>End the tour</button>
    </div>
  )
}

// A dark background on the desktop and in VR; in AR the world hides the real room anyway.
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
        title={supported.vr ? 'Enter the world with your headset' : 'No VR headset found by this browser'}
        onClick={() => store.enterVR()}
      >
        Enter VR
      </button>
      {supported.ar && <button onClick={() => store.enterAR()}>Enter AR</button>}
    </div>
  )
}
