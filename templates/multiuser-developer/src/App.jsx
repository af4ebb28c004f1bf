import { OrbitControls } from '@react-three/drei'
import { Canvas, useThree } from '@react-three/fiber'
import { createXRStore, noEvents, PointerEvents, XR, XROrigin, useXR } from '@react-three/xr'
import { Suspense, useEffect, useState } from 'react'

import { Avatars } from './components/Avatars.jsx'
import { Board } from './components/Board.jsx'
import { PoseSender } from './components/PoseSender.jsx'
import { PushButton } from './components/PushButton.jsx'
import { Floor, Table } from './components/Room.jsx'
import { SharedObject } from './components/SharedObject.jsx'
import { rename, send, useRoom } from './room/connection.js'
import { TABLE_TOP } from './room/shared.js'
import { SoundListener } from './sound.js'

// One XR store for the page. Hands and controllers both get rays, grabbing and poking.
// Controller and hand models come from public/xr-profiles (never from the internet);
// a controller without its own model there is drawn as a Quest Touch Plus.
const store = createXRStore({
  emulate: false,
  baseAssetPath: new URL(`${import.meta.env.BASE_URL}xr-profiles/`, window.location.href).href,
  defaultControllerProfileId: 'meta-quest-touch-plus',
})

export default function App() {
  return (
    <>
      <Canvas shadows="percentage" events={noEvents} camera={{ position: [0, 1.6, 0.6], fov: 60 }}>
        <PointerEvents />
        <XR store={store}>
          <Background />
          <SoundListener />
          <OrbitControls makeDefault target={[0, 1.0, -1.0]} maxPolarAngle={Math.PI * 0.48} />
          <Seat />
          <PoseSender />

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

          <Floor />
          <Table />
          <Suspense fallback={null}>
            <group name="shared-objects">
              <SharedObject id="cube">
                <mesh castShadow>
                  <boxGeometry args={[0.1, 0.1, 0.1]} />
                  <meshStandardMaterial color="#f76b15" />
                </mesh>
              </SharedObject>
              <SharedObject id="ball" rest={0.06}>
                <mesh castShadow>
                  <sphereGeometry args={[0.06, 32, 16]} />
                  <meshStandardMaterial color="#ffc53d" />
                </mesh>
              </SharedObject>
              <SharedObject id="cone" rest={0.065}>
                <mesh castShadow>
                  <coneGeometry args={[0.06, 0.13, 32]} />
                  <meshStandardMaterial color="#8e4ec6" />
                </mesh>
              </SharedObject>
            </group>
            <Avatars />
            <Board />
            <PushButton
              name="reset-button"
              label="Reset"
              color="#e5484d"
              position={[0.5, TABLE_TOP, -0.75]}
              onPress={() => send({ type: 'reset' })}
            />
          </Suspense>
        </XR>
      </Canvas>
      <NameField />
      <EnterButtons />
    </>
  )
}

// Where people stand, in turn as they join: around the table, facing it, so that they see each other.
// `angle` turns the person about the vertical axis (0 faces -Z).
const SEATS = [
  { position: [0, 0, 0.6], angle: 0 },
  { position: [0, 0, -2.6], angle: Math.PI },
  { position: [-1.6, 0, -1], angle: -Math.PI / 2 },
  { position: [1.6, 0, -1], angle: Math.PI / 2 },
]

// Puts this person at their seat: the XR origin in VR and AR, the camera on a computer.
function Seat() {
  const self = useRoom((s) => s.self)
  const camera = useThree((s) => s.camera)
  const controls = useThree((s) => s.controls)
  const seat = SEATS[self ? (Number(self.id) - 1) % SEATS.length : 0]
  useEffect(() => {
    camera.position.set(seat.position[0], 1.6, seat.position[2])
    controls?.update()
  }, [seat, camera, controls])
  return <XROrigin position={seat.position} rotation-y={seat.angle} />
}

// The name the others see above this person's head.
function NameField() {
  const self = useRoom((s) => s.self)
  const status = useRoom((s) => s.status)
  const [draft, setDraft] = useState('')
  if (!self) return <div className="room-status">{status === 'offline' ? 'Room offline, retrying…' : 'Joining…'}</div>
  return (
    <form
      className="room-status"
      onSubmit={(e) => {
        e.preventDefault()
        if (draft.trim()) rename(draft.trim())
        setDraft('')
      }}
    >
      <span className="room-dot" style={{ background: self.color }} />
      <input value={draft} placeholder={self.name} maxLength={32} aria-label="Your name" onChange={(e) => setDraft(e.target.value)} />
    </form>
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
