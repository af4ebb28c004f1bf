// The room as a solid body for the physics engine: the world's collision mesh as one fixed triangle mesh,
// so balls bounce off the walls, the floor and the furniture. Without a collider, a flat floor.
import { CuboidCollider, RigidBody, TrimeshCollider } from '@react-three/rapier'

export function RoomBody({ world, meshes }) {
  return (
    <RigidBody name="room-body" type="fixed" colliders={false} restitution={0.55} friction={0.7}>
      {meshes ? (
        meshes.map((mesh) => {
          const geometry = mesh.geometry.clone().applyMatrix4(mesh.matrixWorld)
          return <TrimeshCollider key={mesh.uuid} args={[geometry.attributes.position.array, geometry.index.array]} />
        })
      ) : (
        <CuboidCollider args={[world.size[0] / 2, 0.1, world.size[2] / 2]} position={[0, -0.1, 0]} />
      )}
    </RigidBody>
  )
}
