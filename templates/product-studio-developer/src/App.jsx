import { OrbitControls } from '@react-three/drei'
import { Canvas, useFrame } from '@react-three/fiber'
import { createXRStore, noEvents, PointerEvents, XR, XROrigin, useXR } from '@react-three/xr'
import { Suspense, useCallback, useEffect, useRef, useState } from 'react'
import { Headphones } from './components/Headphones.jsx'
import { Picker } from './components/Picker.jsx'
import { RoomPlacement } from './components/RoomPlacement.jsx'
import { Pedestal, Studio } from './components/Studio.jsx'
import { COLOURS, FINISHES } from './product.js'
import { SoundListener } from './sound.js'

// One XR store for the page. Hands and controllers both get rays and poking; the hit test finds the
// real surfaces in AR. Controller and hand models come from public/xr-profiles (never from the internet).
const store = createXRStore({
  emulate: false,
  hitTest: true,
  baseAssetPath: new URL(`${import.meta.env.BASE_URL}xr-profiles/`, window.location.href).href,
  defaultControllerProfileId: 'meta-quest-touch-plus',
})

const CLOSE_UP = 2.6 // how much larger than life the product is shown on the stand
const STAND = [0, 0, -1.1]

export default function App() {
  const [colourId, setColourId] = useState(COLOURS[2].id)
  const [finishId, setFinishId] = useState(FINISHES[1].id)
  const [realSize, setRealSize] = useState(false)
  const colour = COLOURS.find((c) => c.id === colourId)
  const finish = FINISHES.find((f) => f.id === finishId)

  return (
    <>
      <Canvas shadows="percentage" events={noEvents} camera={{ position: [0.2, 1.5, 0.55], fov: 50 }}>
        <PointerEvents />
        <XR store={store}>
          <Background />
          <SoundListener />
          <OrbitControls makeDefault target={[0.15, 1.15, -1.05]} maxPolarAngle={Math.PI * 0.49} minDistance={0.4} maxDistance={5} />
          <XROrigin position={[0, 0, 0]} />
          {/* the studio is drawn at once; text and what waits for it come when the fonts are ready */}
          <Studio />
          <Suspense fallback={null}>
            <Showcase
              colour={colour}
              finish={finish}
              realSize={realSize}
              onColour={setColourId}
              onFinish={setFinishId}
              onRealSize={() => setRealSize((r) => !r)}
            />
          </Suspense>
        </XR>
      </Canvas>
      <EnterButtons />
    </>
  )
}

// The product on its turning stand, and the picker beside it. In AR the product is always real size
// and stands where the person put it.
function Showcase({ colour, finish, realSize, onColour, onFinish, onRealSize }) {
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  const [placed, setPlaced] = useState(null)
  const [placing, setPlacing] = useState(true)
  const turntable = useRef(null)

  useEffect(() => {
    // every AR visit starts by choosing a spot
    if (inAR) setPlacing(true)
    else setPlaced(null)
  }, [inAR])
  const place = useCallback((position) => {
    setPlaced(position)
    setPlacing(false)
  }, [])

  useFrame((_, delta) => {
    if (turntable.current) turntable.current.rotation.y += delta * 0.35
  })

  const scale = inAR || realSize ? 1 : CLOSE_UP
  return (
    <>
      <Pedestal name="stand" position={inAR && placed ? placed : STAND} visible={!inAR || placed !== null}>
        <group ref={turntable} name="turntable">
          <Headphones colour={colour} finish={finish} scale={scale} />
        </group>
      </Pedestal>
      <Picker
        position={[0.62, 0, -0.75]}
        rotation-y={-0.45}
        colour={colour}
        finish={finish}
        realSize={realSize}
        onColour={onColour}
        onFinish={onFinish}
        onRealSize={onRealSize}
        inAR={inAR}
        placing={placing}
        onPlace={() => setPlacing(true)}
      />
      {inAR && <RoomPlacement active={placing} onPlace={place} />}
    </>
  )
}

// The studio's backdrop colour where the cyclorama ends; in AR the room itself is the background.
function Background() {
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  return inAR ? null : <color attach="background" args={['#d9d5cf']} />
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
        title={supported.vr ? 'Walk around the product in the studio with your headset' : 'No VR headset found by this browser'}
        onClick={() => store.enterVR()}
      >
        Enter VR
      </button>
      {supported.ar && <button onClick={() => store.enterAR()}>Place in your room</button>}
    </div>
  )
}
