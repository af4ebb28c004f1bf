// Writes one triangle mesh as binary glTF 2.0 (y up, metres): a 12-byte header, a JSON chunk and a
// binary chunk holding float positions and 32-bit indices. Physics engines and three.js' GLTFLoader read it.

const GLB_MAGIC = 0x46546c67 // "glTF"
const CHUNK_JSON = 0x4e4f534a
const CHUNK_BIN = 0x004e4942

const pad4 = (buffer, fill) => {
  const extra = (4 - (buffer.length % 4)) % 4
  return extra ? Buffer.concat([buffer, Buffer.alloc(extra, fill)]) : buffer
}

/** Adds an axis-aligned box [min, max] to positions/indices with outward-facing triangles. */
export function addBox(mesh, min, max) {
  const base = mesh.positions.length / 3
  for (let i = 0; i < 8; i++) {
    mesh.positions.push(i & 1 ? max[0] : min[0], i & 2 ? max[1] : min[1], i & 4 ? max[2] : min[2])
  }
  // Corners are numbered by bits x=1, y=2, z=4; each face is two counter-clockwise triangles seen from outside.
  const faces = [
    [0, 4, 6, 2], // -x
    [1, 3, 7, 5], // +x
    [0, 1, 5, 4], // -y
    [2, 6, 7, 3], // +y
    [0, 2, 3, 1], // -z
    [4, 5, 7, 6], // +z
  ]
  for (const [a, b, c, d] of faces) mesh.indices.push(base + a, base + b, base + c, base + a, base + c, base + d)
}

export function encodeGlb(mesh, name = 'collider') {
  const positions = Buffer.from(new Float32Array(mesh.positions).buffer)
  const indices = Buffer.from(new Uint32Array(mesh.indices).buffer)
  const min = [Infinity, Infinity, Infinity]
  const max = [-Infinity, -Infinity, -Infinity]
  for (let i = 0; i < mesh.positions.length; i += 3) {
    for (let k = 0; k < 3; k++) {
      // Bounds must match the stored float32 values exactly.
      const v = Math.fround(mesh.positions[i + k])
      min[k] = Math.min(min[k], v)
      max[k] = Math.max(max[k], v)
    }
  }
  const bin = pad4(Buffer.concat([positions, indices]), 0)
  const json = {
    asset: { version: '2.0', generator: 'make-world' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ name, mesh: 0 }],
    meshes: [{ name, primitives: [{ attributes: { POSITION: 0 }, indices: 1, mode: 4 }] }],
    accessors: [
      { bufferView: 0, componentType: 5126, count: mesh.positions.length / 3, type: 'VEC3', min, max },
      { bufferView: 1, componentType: 5125, count: mesh.indices.length, type: 'SCALAR' },
    ],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: positions.length, target: 34962 },
      { buffer: 0, byteOffset: positions.length, byteLength: indices.length, target: 34963 },
    ],
    buffers: [{ byteLength: bin.length }],
  }
  const jsonChunk = pad4(Buffer.from(JSON.stringify(json)), 0x20)
  const header = Buffer.alloc(12)
  header.writeUInt32LE(GLB_MAGIC, 0)
  header.writeUInt32LE(2, 4)
  header.writeUInt32LE(12 + 8 + jsonChunk.length + 8 + bin.length, 8)
  const chunkHeader = (length, type) => {
    const b = Buffer.alloc(8)
    b.writeUInt32LE(length, 0)
    b.writeUInt32LE(type, 4)
    return b
  }
  return Buffer.concat([header, chunkHeader(jsonChunk.length, CHUNK_JSON), jsonChunk, chunkHeader(bin.length, CHUNK_BIN), bin])
}
