// The things you can place, each sized in metres and built to stand with its base at y = 0 of its own
// group (or, for `onWall` things, with its back at z = 0), so placing one is putting its group on a point.
export const ITEMS = {
  plant: { label: 'Plant', onWall: false, Model: Plant },
  box: { label: 'Box', onWall: false, Model: Crate },
  vase: { label: 'Vase', onWall: false, Model: Vase },
  picture: { label: 'Picture', onWall: true, Model: Picture },
}

function Plant() {
  return (
    <>
      <mesh position={[0, 0.15, 0]}>
        <cylinderGeometry args={[0.14, 0.11, 0.3, 24]} />
        <meshStandardMaterial color="#a0603c" roughness={0.8} />
      </mesh>
      <mesh position={[0, 0.55, 0]}>
        <sphereGeometry args={[0.28, 24, 16]} />
        <meshStandardMaterial color="#4f8a3a" roughness={0.9} />
      </mesh>
    </>
  )
}

function Crate() {
  return (
    <mesh position={[0, 0.2, 0]}>
      <boxGeometry args={[0.4, 0.4, 0.4]} />
      <meshStandardMaterial color="#c49a6c" roughness={0.7} />
    </mesh>
  )
}

function Vase() {
  return (
    <mesh position={[0, 0.13, 0]}>
      <cylinderGeometry args={[0.05, 0.08, 0.26, 32]} />
      <meshStandardMaterial color="#3d5f9a" roughness={0.25} />
    </mesh>
  )
}

function Picture() {
  return (
    <>
      <mesh position={[0, 0, 0.015]}>
        <boxGeometry args={[0.7, 0.5, 0.03]} />
        <meshStandardMaterial color="#5a3c28" />
      </mesh>
      <mesh position={[0, 0, 0.031]}>
        <planeGeometry args={[0.6, 0.4]} />
        <meshStandardMaterial color="#e8b04a" emissive="#3a2a10" />
      </mesh>
    </>
  )
}
