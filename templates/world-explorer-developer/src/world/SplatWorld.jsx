// Draws the world's Gaussian splat with Spark. The splat object is named "world" and appears in the scene
// only once its file is loaded, so what follows it (and the preview's picture) never shows a half-empty room.
import { SparkRenderer, SplatMesh } from '@sparkjsdev/spark'
import { useThree } from '@react-three/fiber'
import { use, useMemo } from 'react'
import { SPARK_OPTIONS } from './quality.js'

const splats = new Map()
const sparks = new WeakMap()

function loadSplat(url) {
  let promise = splats.get(url)
  if (!promise) {
    const mesh = new SplatMesh({ url })
    mesh.name = 'world'
    promise = mesh.initialized.then(() => mesh)
    splats.set(url, promise)
  }
  return promise
}

/** One Spark renderer per canvas: it sorts and draws every splat object of the scene. */
function useSpark() {
  const gl = useThree((s) => s.gl)
  const invalidate = useThree((s) => s.invalidate)
  return useMemo(() => {
    let spark = sparks.get(gl)
    if (!spark) {
      // A canvas that draws on demand draws again when Spark has sorted the splats for the new view.
      spark = new SparkRenderer({ renderer: gl, onDirty: () => invalidate(), ...SPARK_OPTIONS })
      spark.name = 'spark'
      sparks.set(gl, spark)
    }
    return spark
  }, [gl, invalidate])
}

/**
 * The splat of `world` (from useWorld), turned so its y points up and moved so its floor is at y = 0.
 */
export function SplatWorld({ world }) {
  const spark = useSpark()
  const mesh = use(loadSplat(world.splatUrl))
  // A y-down splat is turned half a turn about x.
  const quaternion = world.yUp ? [0, 0, 0, 1] : [1, 0, 0, 0]
  return (
    <>
      <primitive object={spark} />
      <primitive object={mesh} position={[0, -world.floor, 0]} quaternion={quaternion} />
    </>
  )
}
