import { OrbitControls } from '@react-three/drei'
import { Canvas } from '@react-three/fiber'
import { Physics } from '@react-three/rapier'
import { createXRStore, noEvents, PointerEvents, XR, XROrigin, useXR } from '@react-three/xr'
import { Suspense, useEffect, useRef, useState } from 'react'
import { CanStand, pyramid } from './components/CanGame.jsx'
import { Grabbable } from './components/Grabbable.jsx'
import { BallRack, Backstop, BackstopCollider, RACK_POSITION, RACK_TOP, ThrowLine } from './components/PlaySpace.jsx'
import { PushButton } from './components/PushButton.jsx'
import { Floor, FloorCollider } from './components/Room.jsx'
import { Scoreboard } from './components/Scoreboard.jsx'
import { SoundListener, usePositionalSound } from './sound.js'

// One XR store for the page. Hands and controllers both get rays, grabbing and poking.
// Controller and hand models come from public/xr-profiles (never from the internet).
const store = createXRStore({
  emulate: false,
  baseAssetPath: new URL(`${import.meta.env.BASE_URL}xr-profiles/`, window.location.href).href,
  defaultControllerProfileId: 'meta-quest-touch-plus',
})

const ROWS = 3 // rows of the can pyramid: 3 rows make 6 cans
const CANS = pyramid(ROWS).length
const BALLS = 3
const STAND_POSITION = [0, 0, -2.6]
const POINTS_PER_CAN = 1
const WELCOME = `Grab a ball and knock all ${CANS} cans off the stand!`

export default function App() {
  const [score, setScore] = useState(0)
  const [down, setDown] = useState(0) // cans off the stand this round
  const [message, setMessage] = useState(WELCOME)
  const [round, setRound] = useState(0) // a new round rebuilds the pyramid and puts the balls back
  const cheer = useRef(null)
  const playCheer = usePositionalSound(cheer)

  const downCount = useRef(0)

  const canOff = () => {
    const now = ++downCount.current
    setDown(now)
    setScore((s) => s + POINTS_PER_CAN)
    if (now === CANS) {
      setMessage('All cans down! Press Reset for another round.')
      playCheer('fanfare', 1)
    } else {
      setMessage(`${now} down, ${CANS - now} to go.`)
    }
  }
  const reset = () => {
    downCount.current = 0
    setDown(0)
    setMessage(WELCOME)
    setRound((r) => r + 1)
  }
  const newGame = () => {
    reset()
    setScore(0)
  }

  return (
    <>
      <Canvas shadows="percentage" events={noEvents} camera={{ position: [0, 1.6, 0.5], fov: 60 }}>
        <PointerEvents />
        <XR store={store}>
          <Background />
          <SoundListener />
          <OrbitControls makeDefault target={[0, 1.0, -2.0]} maxPolarAngle={Math.PI * 0.48} />
          <XROrigin position={[0, 0, 0]} />

          <hemisphereLight args={['#dfe8ff', '#3a3128', 1.1]} />
          <directionalLight
            name="sun"
            position={[2, 5, 1]}
            intensity={2.2}
            castShadow
            shadow-mapSize={[1024, 1024]}
            shadow-camera-left={-4}
            shadow-camera-right={4}
            shadow-camera-top={4}
            shadow-camera-bottom={-4}
          />
          <pointLight name="stand-light" position={[0, 2.2, -2.2]} intensity={3} distance={4} color="#ffe2b8" />

          {/* drawn at once; what needs the physics engine appears when it has loaded */}
          <Floor />
          <Backstop />
          <ThrowLine />
          <DownCounter down={down} total={CANS} />
          <Suspense fallback={null}>
            <Physics gravity={[0, -9.81, 0]}>
              <FloorCollider />
              <BackstopCollider />
              <BallRack />
              <CanStand position={STAND_POSITION} rows={ROWS} round={round} onCanOff={canOff} />

              <group key={round} name="balls">
                {Array.from({ length: BALLS }, (_, i) => (
                  <Grabbable
                    key={i}
                    name={`ball-${i + 1}`}
                    position={[RACK_POSITION[0] - 0.25 + i * 0.12, RACK_TOP + 0.05, RACK_POSITION[2]]}
                    colliders="ball"
                    restitution={0.45}
                    density={6}
                  >
                    <mesh castShadow>
                      <sphereGeometry args={[0.045, 32, 16]} />
                      <meshStandardMaterial color="#f4f6fb" roughness={0.4} />
                    </mesh>
                  </Grabbable>
                ))}
              </group>

              <PushButton name="reset-button" label="Reset" color="#30a46c" position={[0.2, RACK_TOP, RACK_POSITION[2]]} onPress={reset} />
              <PushButton name="new-game-button" label="New game" color="#e5484d" position={[0.36, RACK_TOP, RACK_POSITION[2]]} onPress={newGame} />

              <group ref={cheer} position={[1.4, 1.75, -2.9]}>
                <Scoreboard score={score} message={message} position={[0, -1.75, 0]} rotation={[0, -0.35, 0]} />
              </group>
            </Physics>
          </Suspense>
        </XR>
      </Canvas>
      <EnterButtons />
    </>
  )
}

// A row of lamps above the stand: one lights up for every can that is down.
function DownCounter({ down, total }) {
  return (
    <group name="cans-down" position={[STAND_POSITION[0], 1.55, STAND_POSITION[2] - 0.3]}>
      {Array.from({ length: total }, (_, i) => (
        <mesh key={i} name="can-lamp" position={[(i - (total - 1) / 2) * 0.09, 0, 0]}>
          <sphereGeometry args={[0.03, 16, 12]} />
          <meshStandardMaterial color={i < down ? '#ffc53d' : '#3a4150'} emissive={i < down ? '#ffb224' : '#000000'} emissiveIntensity={1.2} />
        </mesh>
      ))}
    </group>
  )
}

// A plain background in VR and on the desktop; in AR the room itself is the background.
function Background() {
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  return inAR ? null : <color attach="background" args={['#141a26']} />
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
        title={supported.vr ? 'Play with your headset' : 'No VR headset found by this browser'}
        onClick={() => store.enterVR()}
      >
        Enter VR
      </button>
      {supported.ar && <button onClick={() => store.enterAR()}>Enter AR</button>}
    </div>
  )
}
