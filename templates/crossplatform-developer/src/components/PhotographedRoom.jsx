// The room shown where the device cannot see the person's own room: the painted panorama as
// background, a real table to stand the product on, and
// a floor that shows only shadows, so the product's shadow falls onto the floor of the picture.
// Gone in AR, where the real room takes its place.
import { useThree } from '@react-three/fiber'
import { useXR } from '@react-three/xr'
import { useEffect, useMemo } from 'react'
import { CanvasTexture, EquirectangularReflectionMapping, SRGBColorSpace } from 'three'
import { paintRoom } from '../photoRoom.js'

function equirect(canvas) {
  const texture = new CanvasTexture(canvas)
  texture.mapping = EquirectangularReflectionMapping
  texture.colorSpace = SRGBColorSpace
  return texture
}

export const TABLE_TOP = 0.55
export const TABLE_POSITION = [0, 0, -1.1]

export function PhotographedRoom() {
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  const scene = useThree((s) => s.scene)
  // Only the background: the picture is not used as an environment map, whose blurring is slow on
  // software renderers and small headsets; the lights in App light the product instead.
  const background = useMemo(() => equirect(paintRoom(1536)), [])
  useEffect(() => () => background.dispose(), [background])
  useEffect(() => {
    if (inAR) return
    scene.background = background
    return () => {
      scene.background = null
    }
  }, [inAR, scene, background])

  if (inAR) return null
  return (
    <group name="photographed-room">
      <mesh name="shadow-floor" rotation-x={-Math.PI / 2} receiveShadow>
        <planeGeometry args={[6, 6]} />
        <shadowMaterial opacity={0.35} />
      </mesh>
      <Table />
    </group>
  )
}

function Table() {
  return (
    <group name="side-table" position={TABLE_POSITION}>
      <mesh name="table-top" position={[0, TABLE_TOP - 0.02, 0]} castShadow receiveShadow>
        <cylinderGeometry args={[0.4, 0.4, 0.04, 64]} />
        <meshStandardMaterial color="#8a6446" roughness={0.55} />
      </mesh>
      {[0, 1, 2].map((i) => {
        const a = (i / 3) * Math.PI * 2
        return (
          <mesh key={i} name="table-leg" position={[Math.cos(a) * 0.27, (TABLE_TOP - 0.04) / 2, Math.sin(a) * 0.27]} rotation={[Math.sin(a) * 0.12, 0, -Math.cos(a) * 0.12]} castShadow>
            <cylinderGeometry args={[0.016, 0.012, TABLE_TOP - 0.02, 12]} />
            <meshStandardMaterial color="#2d2620" roughness={0.6} />
          </mesh>
        )
      })}
    </group>
  )
}
