// Writes Gaussian splats as an SPZ file: a gzip stream holding a 16-byte header and then one column per
// attribute (positions, alphas, colours, scales, rotations), which compresses far better than interleaved
// records. Version 2 of the layout: 24-bit fixed-point positions and quaternions packed as x, y, z bytes
// with a non-negative w. No spherical harmonics beyond the base colour: the lighting is baked in.
import { gzipSync } from 'node:zlib'

export const SPZ_MAGIC = 0x5053474e // "NGSP" read as a little-endian uint32
export const SPZ_VERSION = 2
export const FRACTIONAL_BITS = 12 // 1/4096 m steps, ±2 km of range
const SH_C0 = 0.28209479177387814
const COLOUR_SCALE = 0.15

const byte = (v) => Math.max(0, Math.min(255, Math.round(v)))

/**
 * The packed x, y, z bytes of a rotation (w, x, y, z). Readers rebuild w as sqrt(1 - x² - y² - z²), which
 * is imprecise when w is small and not a number when rounding pushes x² + y² + z² past 1 (one such splat
 * spoils the depth sort of all of them). A Gaussian looks the same turned half a turn about any of its own
 * axes, so of q, q·i, q·j and q·k the one with the largest |w| (at least ½) is stored.
 */
export function steadyRotation(w, x, y, z) {
  const choices = [
    [w, x, y, z],
    [-x, w, z, -y],
    [-y, -z, w, x],
    [-z, y, -x, w],
  ]
  let best = choices[0]
  for (const c of choices) if (Math.abs(c[0]) > Math.abs(best[0])) best = c
  const length = Math.hypot(...best) || 1
  const s = (best[0] < 0 ? -1 : 1) / length
  const packed = [byte(best[1] * s * 127.5 + 127.5), byte(best[2] * s * 127.5 + 127.5), byte(best[3] * s * 127.5 + 127.5)]
  const unpack = (b) => b / 127.5 - 1
  while (packed.reduce((sum, b) => sum + unpack(b) ** 2, 0) > 1) {
    const k = [0, 1, 2].reduce((m, j) => (Math.abs(unpack(packed[j])) > Math.abs(unpack(packed[m])) ? j : m), 0)
    packed[k] += packed[k] < 127.5 ? 1 : -1
  }
  return packed
}

/**
 * A growable list of splats in world units. Each splat: position (x, y, z), three standard deviations
 * along its own axes, a unit quaternion (w, x, y, z), linear RGB colour 0..1 and opacity 0..1.
 */
export class SplatList {
  constructor(capacity = 1024) {
    this.count = 0
    this.data = new Float32Array(capacity * 14)
  }

  add(px, py, pz, sx, sy, sz, qw, qx, qy, qz, r, g, b, a) {
    if ((this.count + 1) * 14 > this.data.length) {
      const grown = new Float32Array(this.data.length * 2)
      grown.set(this.data)
      this.data = grown
    }
    this.data.set([px, py, pz, sx, sy, sz, qw, qx, qy, qz, r, g, b, a], this.count * 14)
    this.count++
  }
}

/**
 * Encodes the splats as SPZ bytes. `flipYZ` turns y-up positions and rotations into the y-down,
 * z-forward convention most splat files (and their viewers) expect.
 */
export function encodeSpz(list, { flipYZ = true } = {}) {
  const n = list.count
  const header = Buffer.alloc(16)
  header.writeUInt32LE(SPZ_MAGIC, 0)
  header.writeUInt32LE(SPZ_VERSION, 4)
  header.writeUInt32LE(n, 8)
  header.writeUInt8(0, 12) // spherical-harmonics degree
  header.writeUInt8(FRACTIONAL_BITS, 13)
  header.writeUInt8(0, 14) // flags: not antialiased
  header.writeUInt8(0, 15)

  const positions = Buffer.alloc(n * 9)
  const alphas = Buffer.alloc(n)
  const colours = Buffer.alloc(n * 3)
  const scales = Buffer.alloc(n * 3)
  const rotations = Buffer.alloc(n * 3)
  const fixed = 1 << FRACTIONAL_BITS
  const d = list.data
  for (let i = 0; i < n; i++) {
    const o = i * 14
    const sign = flipYZ ? -1 : 1
    const p = [d[o], sign * d[o + 1], sign * d[o + 2]]
    for (let k = 0; k < 3; k++) {
      let v = Math.round(p[k] * fixed)
      v = Math.max(-0x800000, Math.min(0x7fffff, v)) & 0xffffff
      positions[i * 9 + k * 3] = v & 0xff
      positions[i * 9 + k * 3 + 1] = (v >> 8) & 0xff
      positions[i * 9 + k * 3 + 2] = (v >> 16) & 0xff
    }
    alphas[i] = byte(d[o + 13] * 255)
    for (let k = 0; k < 3; k++) {
      const dc = (d[o + 10 + k] - 0.5) / SH_C0
      colours[i * 3 + k] = byte(dc * COLOUR_SCALE * 255 + 127.5)
      scales[i * 3 + k] = byte((Math.log(Math.max(d[o + 3 + k], 1e-4)) + 10) * 16)
    }
    // Turning the frame half a turn about x keeps w and x and negates y and z.
    const q = steadyRotation(d[o + 6], d[o + 7], sign * d[o + 8], sign * d[o + 9])
    rotations.set(q, i * 3)
  }
  return gzipSync(Buffer.concat([header, positions, alphas, colours, scales, rotations]), { level: 9 })
}
