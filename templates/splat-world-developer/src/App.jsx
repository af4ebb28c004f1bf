import { Canvas } from '@react-three/fiber'
import { createXRStore, noEvents, PointerEvents, XR, useXR } from '@react-three/xr'
import { Suspense, useEffect, useState } from 'react'
import { OwnThings } from './components/OwnThings.jsx'
import { TeleportSpot } from './components/TeleportSpot.jsx'
import { SoundListener } from './sound.js'
import { useWorld } from './world/loadWorld.js'
import { FRAME_LOOP, PIXEL_RATIO } from './world/quality.js'
import { SplatWorld } from './world/SplatWorld.jsx'
import { insideRoom, TeleportFloor, Visitor } from './world/Visitor.jsx'

// One XR store for the page. Controllers and hands get a teleport pointer (push the stick forward, or
// pinch and aim) besides their rays. Controller and hand models come from public/xr-profiles.
const store = createXRStore({
  emulate: false,
  baseAssetPath: new URL(`${import.meta.env.BASE_URL}xr-profiles/`, window.location.href).href,
  defaultControllerProfileId: 'meta-quest-touch-plus',
  controller: { teleportPointer: true },
  hand: { teleportPointer: true },
})

export default function App() {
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
            <Place />
          </Suspense>
        </XR>
      </Canvas>
      <EnterButtons />
    </>
  )
}

// Everything that needs the world's description: the splat, where you stand, and your own things.
function Place() {
  const world = useWorld()
  const [feet, setFeet] = useState(world.spawn)
  const [, , d] = world.size
  return (
    <>
      <SplatWorld world={world} />
      <Visitor feet={feet} setFeet={setFeet} constrain={insideRoom(world)} />
      <TeleportFloor world={world} onTeleport={setFeet} />
      <group name="teleport-spots">
        <TeleportSpot name="spot-middle" position={[0, 0, 0]} onTeleport={setFeet} />
        <TeleportSpot name="spot-back" position={[0, 0, -d / 2 + 1.6]} onTeleport={setFeet} />
      </group>
      <OwnThings world={world} />
    </>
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
