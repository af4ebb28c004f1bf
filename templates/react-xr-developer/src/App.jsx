import { OrbitControls } from '@react-three/drei'
import { Canvas } from '@react-three/fiber'
import { Physics } from '@react-three/rapier'
import { createXRStore, noEvents, PointerEvents, XR, XROrigin, useXR } from '@react-three/xr'
import { Suspense, useEffect, useState } from 'react'
import { Basket } from './components/Basket.jsx'
import { Grabbable } from './components/Grabbable.jsx'
import { PushButton } from './components/PushButton.jsx'
import { Bench, BENCH_TOP, Floor } from './components/Room.jsx'
import { Scoreboard } from './components/Scoreboard.jsx'
import { SoundListener } from './sound.js'

// One XR store for the page. Hands and controllers both get rays, grabbing and poking.
// Controller and hand models come from public/xr-profiles (never from the internet);
// a controller without its own model there is drawn as a Quest Touch Plus.
const store = createXRStore({
  emulate: false,
  baseAssetPath: new URL(`${import.meta.env.BASE_URL}xr-profiles/`, window.location.href).href,
  defaultControllerProfileId: 'meta-quest-touch-plus',
})

const WELCOME = 'Pick up the shapes and throw them into the basket.'
const TOP = BENCH_TOP + 0.06 // where things rest on the bench

export default function App() {
  const [score, setScore] = useState(0)
  const [message, setMessage] = useState(WELCOME)
  const [round, setRound] = useState(0) // a new round puts every shape back
  const [balls, setBalls] = useState([])

  const scored = (points, what) => {
    setScore((s) => s + points)
    setMessage(`+${points} for the ${what ? what.replace(/-/g, ' ') : 'throw'}!`)
  }
  const reset = () => {
    setScore(0)
    setMessage(WELCOME)
    setBalls([])
    setRound((r) => r + 1)
  }
  const dropBall = () => setBalls((b) => [...b.slice(-9), b.length ? b[b.length - 1] + 1 : 1])

  return (
    <>
      <Canvas shadows="percentage" events={noEvents} camera={{ position: [0, 1.6, 0.6], fov: 60 }}>
        <PointerEvents />
        <XR store={store}>
          <Background />
          <SoundListener />
          <OrbitControls makeDefault target={[0, 1.0, -1.2]} maxPolarAngle={Math.PI * 0.48} />
          <XROrigin position={[0, 0, 0]} />

          <hemisphereLight args={['#dfe8ff', '#3a3128', 1.2]} />
          <directionalLight
            name="sun"
            position={[2.5, 5, 2]}
            intensity={2}
            castShadow
            shadow-mapSize={[1024, 1024]}
            shadow-camera-left={-4}
            shadow-camera-right={4}
            shadow-camera-top={4}
            shadow-camera-bottom={-4}
          />

          <Suspense fallback={null}>
            <Physics gravity={[0, -9.81, 0]}>
              <Floor />
              <Bench />

              <group key={round} name="shapes">
                <Grabbable name="cube" position={[-0.5, TOP, -0.8]}>
                  <mesh castShadow>
                    <boxGeometry args={[0.1, 0.1, 0.1]} />
                    <meshStandardMaterial color="#f76b15" />
                  </mesh>
                </Grabbable>
                <Grabbable name="ball" position={[-0.32, TOP, -0.68]} colliders="ball" restitution={0.6}>
                  <mesh castShadow>
                    <sphereGeometry args={[0.06, 32, 16]} />
                    <meshStandardMaterial color="#ffc53d" />
                  </mesh>
                </Grabbable>
                <Grabbable name="can" position={[-0.14, TOP + 0.02, -0.85]}>
                  <mesh castShadow>
                    <cylinderGeometry args={[0.045, 0.045, 0.14, 32]} />
                    <meshStandardMaterial color="#12a594" metalness={0.4} roughness={0.35} />
                  </mesh>
                </Grabbable>
                <Grabbable name="cone" position={[0.04, TOP + 0.01, -0.7]}>
                  <mesh castShadow>
                    <coneGeometry args={[0.06, 0.13, 32]} />
                    <meshStandardMaterial color="#8e4ec6" />
                  </mesh>
                </Grabbable>
                {balls.map((id) => (
                  <Grabbable key={id} name="extra-ball" position={[0.21, TOP + 0.3, -0.75]} colliders="ball" restitution={0.3}>
                    <mesh castShadow>
                      <sphereGeometry args={[0.05, 32, 16]} />
                      <meshStandardMaterial color="#e54666" />
                    </mesh>
                  </Grabbable>
                ))}
              </group>

              <PushButton name="reset-button" label="Reset" color="#e5484d" position={[0.4, BENCH_TOP, -0.62]} onPress={reset} />
              <PushButton name="ball-button" label="Ball" color="#30a46c" position={[0.56, BENCH_TOP, -0.62]} onPress={dropBall} />

              <Basket position={[0.75, 0, -2.0]} points={1} onScore={scored} />
              <Scoreboard score={score} message={message} position={[-0.2, 0, -2.6]} />
            </Physics>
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
        title={supported.vr ? 'Enter the scene with your headset' : 'No VR headset found by this browser'}
        onClick={() => store.enterVR()}
      >
        Enter VR
      </button>
      {supported.ar && <button onClick={() => store.enterAR()}>Enter AR</button>}
    </div>
  )
}
