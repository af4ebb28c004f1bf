// The product: a table lamp made from lathe profiles (a weighted base, a thin stem, a drum shade).
// Its origin is the bottom of the base, so it stands on whatever it is placed on. Real size in metres.
import { useMemo } from 'react'
import { DoubleSide, LatheGeometry, Vector2 } from 'three'

export const LAMP_SIZE = { width: 0.3, height: 0.46 } // shade diameter and overall height

function useProfiles() {
  return useMemo(() => {
    const base = [
      [0, 0],
      [0.085, 0],
      [0.09, 0.006],
      [0.088, 0.014],
      [0.06, 0.03],
      [0.03, 0.045],
      [0.012, 0.06],
      [0, 0.06],
    ].map(([x, y]) => new Vector2(x, y))
    const shade = [
      [0.15, 0.22],
      [0.148, 0.225],
      [0.11, 0.44],
      [0.108, 0.445],
    ].map(([x, y]) => new Vector2(x, y))
    return { base: new LatheGeometry(base, 48), shade: new LatheGeometry(shade, 48) }
  }, [])
}

export function TableLamp({ colour, on = true, onPress, ...props }) {
  const g = useProfiles()
  return (
    <group name="table-lamp" {...props} onClick={onPress}>
      <mesh name="lamp-base" geometry={g.base} castShadow receiveShadow>
        <meshStandardMaterial color={colour.base} metalness={0.35} roughness={0.35} />
      </mesh>
      <mesh name="lamp-stem" position={[0, 0.2, 0]} castShadow>
        <cylinderGeometry args={[0.007, 0.007, 0.28, 12]} />
        <meshStandardMaterial color="#c8b68e" metalness={0.8} roughness={0.3} />
      </mesh>
      <mesh name="lamp-bulb" position={[0, 0.31, 0]}>
        <sphereGeometry args={[0.035, 24, 12]} />
        <meshStandardMaterial color="#fff4dc" emissive="#ffd9a0" emissiveIntensity={on ? 3 : 0} />
      </mesh>
      <mesh name="lamp-shade" geometry={g.shade} castShadow>
        <meshStandardMaterial
          color={colour.shade}
          side={DoubleSide}
          roughness={0.9}
          emissive="#ffcf8a"
          emissiveIntensity={on ? 0.35 : 0}
          transparent
          opacity={0.96}
        />
      </mesh>
      <pointLight name="lamp-light" position={[0, 0.31, 0]} intensity={on ? 1.4 : 0} distance={3} decay={1.6} color="#ffd9a0" />
    </group>
  )
}
