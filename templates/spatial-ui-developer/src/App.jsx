import { OrbitControls } from '@react-three/drei'
import { Canvas } from '@react-three/fiber'
import { createXRStore, noEvents, PointerEvents, XR, XROrigin, useXR } from '@react-three/xr'
import { Suspense, useEffect, useState } from 'react'
import { Dashboard, DEFAULT_SETTINGS } from './Dashboard.jsx'
import { Floor, Lamp, TurningCube } from './Room.jsx'
import { SoundListener } from './sound.js'

// One XR store for the page. Bare hands get a poking fingertip and a pinch ray; controllers get a ray
// and a grip. Controller and hand models come from public/xr-profiles (never from the internet).
const store = createXRStore({
  emulate: false,
  handTracking: true,
  baseAssetPath: new URL(`${import.meta.env.BASE_URL}xr-profiles/`, window.location.href).href,
  defaultControllerProfileId: 'meta-quest-touch-plus',
})

// The panel stands a forearm's length in front of a standing person, a little below the eyes and
// leaning back, which is where a hand pokes without lifting the shoulder.
const PANEL_POSITION = [0, 1.3, -0.5]
const PANEL_TILT = [-0.3, 0, 0]

export default function App() {
  const [settings, setSettings] = useState(DEFAULT_SETTINGS)
  return (
    <>
      <Canvas shadows="percentage" events={noEvents} camera={{ position: [0, 1.6, 0.35], fov: 60 }} gl={{ localClippingEnabled: true }}>
        <PointerEvents />
        <XR store={store}>
          <Background />
          <SoundListener />
          <OrbitControls makeDefault target={[0, 1.2, -0.7]} maxPolarAngle={Math.PI * 0.48} />
          <XROrigin position={[0, 0, 0]} />

          <hemisphereLight args={['#c9d6f2', '#2a2620', 0.7]} />
          <directionalLight position={[-2, 4, 2]} intensity={0.6} />

          {/* the room is drawn at once; the panel comes when its font is ready */}
          <Floor />
          <Lamp position={[0.95, 0, -1.7]} brightness={settings.brightness} warmth={settings.warmth} on={settings.lampOn} />
          <TurningCube position={[-0.95, 0, -1.7]} spin={settings.spin} />
          <Suspense fallback={null}>
            <Dashboard settings={settings} onChange={setSettings} position={PANEL_POSITION} rotation={PANEL_TILT} />
          </Suspense>
        </XR>
      </Canvas>
      <EnterButtons />
    </>
  )
}

// A plain background in VR and on the desktop; in AR the room itself is the background.
function Background() {
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  return inAR ? null : <color attach="background" args={['#0f131b']} />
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
        title={supported.vr ? 'Use the panel with your hands in your headset' : 'No VR headset found by this browser'}
        onClick={() => store.enterVR()}
      >
        Enter VR
      </button>
      {supported.ar && <button onClick={() => store.enterAR()}>Enter AR</button>}
    </div>
  )
}
