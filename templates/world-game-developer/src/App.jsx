import { Canvas, useFrame } from '@react-three/fiber'
import { Physics } from '@react-three/rapier'
import { createXRStore, noEvents, PointerEvents, XR, useXR } from '@react-three/xr'
import { Suspense, useCallback, useEffect, useRef, useState } from 'react'
import { Balls } from './game/Balls.jsx'
import { Mugs } from './game/Mugs.jsx'
import { RoomBody } from './game/RoomBody.jsx'
import { Scoreboard } from './game/Scoreboard.jsx'
import { Targets } from './game/Targets.jsx'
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

const WELCOME = 'Click to throw. Knock the mugs off the bar, ring the targets.'

export default function App() {
  const [score, setScore] = useState(0)
  const [message, setMessage] = useState(WELCOME)
  const [round, setRound] = useState(0) // a new round puts the mugs back
  const scored = useCallback((points, what) => {
    setScore((s) => s + points)
    setMessage(`+${points} for the ${what}!`)
  }, [])
  const reset = () => {
    setScore(0)
    setMessage(WELCOME)
    setRound((r) => r + 1)
  }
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
            <Game key={round} score={score} message={message} onScore={scored} />
          </Suspense>
        </XR>
      </Canvas>
      <div className="game-bar">
        <span>Score {score}</span>
        <button onClick={reset}>New round</button>
      </div>
      <EnterButtons />
    </>
  )
}

// The world, its solid body, and the game in it.
function Game({ score, message, onScore }) {
  const world = useWorld()
  const collider = useCollider(world)
  const [feet, setFeet] = useState(world.spawn)
  // A canvas that draws on demand (software rendering) steps the physics only while it draws: keep it
  // drawing while things settle at the start and for a while after each throw.
  const movingUntil = useRef(performance.now() + 4000)
  const keepMoving = useCallback(() => {
    movingUntil.current = performance.now() + 8000
  }, [])
  // Mugs go on the bar; a world without one uses its first surface, or a spot in front of you.
  const surface = world.surfaces.find((s) => s.name === 'bar') ??
    world.surfaces[0] ?? { name: 'floor', top: [0, 0, world.spawn[2] - 2], size: [1.2, 0.4] }
  return (
    <>
      <SplatWorld world={world} />
      <Visitor feet={feet} setFeet={setFeet} constrain={insideRoom(world)} />
      <Physics gravity={[0, -9.81, 0]}>
        <RoomBody world={world} meshes={collider} />
        <Mugs surface={surface} onKnockedOff={onScore} />
        <Targets world={world} onHit={onScore} />
        <Balls onThrow={keepMoving} />
      </Physics>
      <KeepDrawing until={movingUntil} />
      <Scoreboard world={world} score={score} message={message} />
    </>
  )
}

function KeepDrawing({ until }) {
  useFrame(({ invalidate }) => {
    if (performance.now() < until.current) invalidate()
  })
  return null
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
        title={supported.vr ? 'Enter the game with your headset' : 'No VR headset found by this browser'}
        onClick={() => store.enterVR()}
      >
        Enter VR
      </button>
      {supported.ar && <button onClick={() => store.enterAR()}>Enter AR</button>}
    </div>
  )
}
