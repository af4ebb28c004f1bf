// The photo studio: a cyclorama (a floor that curves up into the back wall without a seam, so the
// product stands in front of nothing) and three softboxes. Glossy and metal finishes show the softboxes'
// lights as highlights. There is no environment map on purpose: blurring one for reflections is slow on
// software renderers and small headsets alike. In AR the studio steps aside and the real room is the
// backdrop.
import { useXR } from '@react-three/xr'
import { useMemo, useState } from 'react'
import { Object3D, PlaneGeometry } from 'three'

const WIDTH = 9
const FLOOR_DEPTH = 5 // flat floor in front of the curve
const RADIUS = 1.6 // the curve between floor and wall
const WALL_HEIGHT = 4
export const BACK = -3.2 // z of the back wall

function cycloramaGeometry() {
  // Walk along the profile (floor, curve, wall) and place one row of vertices per step.
  const points = []
  const steps = 40
  for (let i = 0; i <= 4; i++) points.push([0, BACK + RADIUS + FLOOR_DEPTH * (1 - i / 4)])
  for (let i = 1; i < steps; i++) {
    const a = (i / steps) * (Math.PI / 2)
    points.push([RADIUS - Math.cos(a) * RADIUS, BACK + RADIUS - Math.sin(a) * RADIUS])
  }
  for (let i = 0; i <= 4; i++) points.push([RADIUS + (WALL_HEIGHT - RADIUS) * (i / 4), BACK])
  const geometry = new PlaneGeometry(WIDTH, 1, 24, points.length - 1)
  const position = geometry.attributes.position
  for (let i = 0; i < position.count; i++) {
    const row = Math.round((0.5 - position.getY(i)) * (points.length - 1))
    const [y, z] = points[row]
    position.setXYZ(i, position.getX(i), y, z)
  }
  geometry.computeVertexNormals()
  return geometry
}

// A softbox: a frame around a glowing diffuser, and the light it gives.
// A softbox without `intensity` only glows: the hemisphere and a plain fill light do its work, which
// saves a spot light on slow devices.
function Softbox({ name, position, target = [0, 1, -1.2], intensity = 0, color = '#ffffff', size = [0.9, 1.2], shadows = false }) {
  const [aim] = useState(() => new Object3D())
  return (
    <group name={name} position={position}>
      <group ref={(g) => g?.lookAt(...target)}>
        <mesh name="softbox-diffuser">
          <planeGeometry args={size} />
          <meshBasicMaterial color={color} toneMapped={false} />
        </mesh>
        <mesh name="softbox-frame" position={[0, 0, -0.12]}>
          <boxGeometry args={[size[0] + 0.06, size[1] + 0.06, 0.22]} />
          <meshStandardMaterial color="#1d1f24" roughness={0.7} />
        </mesh>
      </group>
      {intensity > 0 && (
        <spotLight
          intensity={intensity}
          color={color}
          angle={0.7}
          penumbra={1}
          decay={0}
          castShadow={shadows}
          shadow-mapSize={[1024, 1024]}
          shadow-bias={-0.0004}
          target={aim}
        />
      )}
      <primitive object={aim} position={target.map((v, i) => v - position[i])} />
      <mesh name="softbox-stand" position={[0, -position[1] / 2, -0.05]}>
        <cylinderGeometry args={[0.012, 0.012, position[1], 8]} />
        <meshStandardMaterial color="#2a2d33" metalness={0.6} roughness={0.4} />
      </mesh>
    </group>
  )
}

export function Studio({ backdrop = '#e9e6e1' }) {
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  const geometry = useMemo(cycloramaGeometry, [])
  return (
    <>
      {!inAR && (
        <group name="studio">
          {/* Lambert: the backdrop fills most of the picture, and a matte wall needs no reflections */}
          <mesh name="cyclorama" geometry={geometry} receiveShadow>
            <meshLambertMaterial color={backdrop} />
          </mesh>
          <Softbox name="key-light" position={[-2.3, 2.2, -0.5]} intensity={2.6} shadows />
          <Softbox name="fill-light" position={[3.0, 1.9, -1.0]} color="#f2f5ff" />
          <Softbox name="rim-light" position={[1.3, 2.6, -2.7]} intensity={1.6} color="#fff1e0" size={[0.5, 1]} />
        </group>
      )}
      <hemisphereLight args={['#ffffff', '#8c8276', inAR ? 1.4 : 1.1]} />
      <directionalLight name="fill" position={[3, 2, 2]} intensity={0.6} color="#f2f5ff" />
    </>
  )
}

// The stand the product is shown on; in AR the product stands on the real surface instead.
export function Pedestal({ height = 0.95, children, ...props }) {
  const inAR = useXR((s) => s.mode === 'immersive-ar')
  return (
    <group name="pedestal" {...props}>
      {!inAR && (
        <mesh name="plinth" position={[0, height / 2, 0]} castShadow receiveShadow>
          <cylinderGeometry args={[0.26, 0.3, height, 64]} />
          <meshLambertMaterial color="#f7f5f2" />
        </mesh>
      )}
      <group position={[0, inAR ? 0 : height, 0]}>{children}</group>
    </group>
  )
}
