// The product, made entirely from code: lathe profiles for the ear cups and cushions, a tube along an
// arc for the headband. Its origin is the bottom of the ear cups, so it stands on whatever it is put on.
// All sizes are real sizes in metres.
import { useMemo } from 'react'
import { CatmullRomCurve3, LatheGeometry, TubeGeometry, Vector2, Vector3 } from 'three'

const CUP_RADIUS = 0.045
const CUP_DEPTH = 0.03
const SPREAD = 0.075 // half the distance between the ear cups' centres
const CUP_CENTRE = 0.05 // height of the ear cups' centres above the origin

function useGeometries() {
  return useMemo(() => {
    // The cup's outer shell: a flat back that rounds into the side wall.
    const shell = []
    for (let i = 0; i <= 12; i++) {
      const a = (i / 12) * (Math.PI / 2)
      shell.push(new Vector2(CUP_RADIUS * 0.55 + Math.sin(a) * CUP_RADIUS * 0.45, -Math.cos(a) * CUP_DEPTH * 0.5))
    }
    shell.unshift(new Vector2(0, -CUP_DEPTH * 0.5))
    shell.push(new Vector2(CUP_RADIUS, CUP_DEPTH * 0.5))
    // The cushion: a soft ring, the half of a torus-like profile facing the ear.
    const cushion = []
    for (let i = 0; i <= 16; i++) {
      const a = (i / 16) * Math.PI
      cushion.push(new Vector2(CUP_RADIUS * 0.72 + Math.cos(a) * -CUP_RADIUS * 0.26, Math.sin(a) * 0.014))
    }
    // The band: an arch from one cup's yoke to the other.
    const arch = []
    for (let i = 0; i <= 16; i++) {
      const a = Math.PI * (i / 16)
      arch.push(new Vector3(-Math.cos(a) * (SPREAD + 0.012), CUP_CENTRE + 0.05 + Math.sin(a) * 0.105, 0))
    }
    const band = new TubeGeometry(new CatmullRomCurve3(arch), 48, 0.009, 12, false)
    const pad = new TubeGeometry(new CatmullRomCurve3(arch.slice(4, 13)), 24, 0.014, 12, false)
    return {
      shell: new LatheGeometry(shell, 48),
      cushion: new LatheGeometry(cushion, 48),
      band,
      pad,
    }
  }, [])
}

export function Headphones({ colour, finish, ...props }) {
  const g = useGeometries()
  const body = (
    <meshStandardMaterial color={colour.body} roughness={finish.roughness} metalness={finish.metalness} />
  )
  const soft = <meshStandardMaterial color={colour.accent} roughness={0.95} />
  return (
    <group name="headphones" {...props}>
      <mesh name="headband" geometry={g.band} castShadow>
        {body}
      </mesh>
      <mesh name="headband-pad" geometry={g.pad} position={[0, -0.006, 0]} castShadow>
        {soft}
      </mesh>
      {[-1, 1].map((side) => (
        <group key={side} name={side < 0 ? 'left-cup' : 'right-cup'} position={[side * SPREAD, CUP_CENTRE, 0]}>
          {/* the yoke that holds the cup and slides into the band */}
          <mesh name="yoke" position={[side * 0.012, 0.045, 0]} castShadow>
            <boxGeometry args={[0.006, 0.05, 0.012]} />
            <meshStandardMaterial color="#9aa0aa" metalness={0.8} roughness={0.3} />
          </mesh>
          <group rotation={[0, 0, (side * Math.PI) / 2]}>
            <mesh name="cup" geometry={g.shell} castShadow receiveShadow>
              {body}
            </mesh>
            <mesh name="speaker-cloth" position={[0, CUP_DEPTH * 0.3, 0]} rotation-x={-Math.PI / 2}>
              <circleGeometry args={[CUP_RADIUS * 0.8, 40]} />
              <meshStandardMaterial color="#17181c" roughness={1} />
            </mesh>
            <mesh name="cushion" geometry={g.cushion} position={[0, CUP_DEPTH * 0.5, 0]} castShadow>
              {soft}
            </mesh>
          </group>
        </group>
      ))}
    </group>
  )
}
