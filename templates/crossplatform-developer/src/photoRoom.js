// A "photograph" of a living room, painted at run time: an equirectangular picture (longitude across,
// latitude down) of a box-shaped room seen from a standing person's eyes. Every pixel's direction is
// followed until it meets the floor, a wall or the ceiling, and that surface's pattern and light give
// its colour. Nothing is downloaded; the same code always paints the same room.

export const ROOM = { width: 5.2, depth: 6, height: 2.7, eye: 1.5 } // metres; the viewer stands in the middle

const FLOOR_A = [150, 104, 70]
const FLOOR_B = [141, 97, 65]
const WALL = [222, 214, 200]
const ACCENT_WALL = [116, 140, 132]
const CEILING = [238, 236, 230]
const SKIRTING = [245, 243, 238]
const SKY = [178, 208, 240]
const GARDEN = [96, 142, 88]
const RUG = [176, 80, 64]
const FRAME = [240, 240, 236]
const PICTURE_FRAME = [40, 36, 32]
const SHELF = [92, 70, 52]

function hash(x, y) {
  let h = (x * 374761393 + y * 668265263) | 0
  h = ((h ^ (h >>> 13)) * 1274126177) | 0
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296
}

// The colour of the room along one direction (x right, y up, z towards the back of the person), written
// into `out` as r, g, b. Plain numbers and no allocations: this runs for every pixel of the picture.
function shade(dx, dy, dz, out) {
  const hw = ROOM.width / 2
  const hd = ROOM.depth / 2
  // distance along the ray to each plane the ray is heading for
  const tx = dx > 0 ? hw / dx : dx < 0 ? -hw / dx : Infinity
  const tz = dz > 0 ? hd / dz : dz < 0 ? -hd / dz : Infinity
  const ty = dy > 0 ? (ROOM.height - ROOM.eye) / dy : dy < 0 ? ROOM.eye / -dy : Infinity
  const t = Math.min(tx, ty, tz)
  const x = dx * t
  const y = ROOM.eye + dy * t
  const z = dz * t
  // soft darkening into corners and edges, as a photo of a lit room shows
  const edge = Math.min(hw - Math.abs(x), hd - Math.abs(z), y, ROOM.height - y)
  const occlusion = 0.72 + 0.28 * Math.min(1, edge / 0.6)
  // daylight from the window in the left wall
  const wx = x + hw
  const wz = z + 0.6
  const fromWindow = Math.max(0, 1 - Math.sqrt(wx * wx + wz * wz) / 4.5)

  let c = WALL
  let k = 1 // brightness of the surface's own pattern
  if (t === ty && dy < 0) {
    if (Math.abs(x) < 1.1 && z > -2.2 && z < -0.4) {
      // a rug
      c = RUG
      k = 0.9 + 0.1 * Math.sin(x * 30) * Math.sin(z * 30)
    } else {
      // wooden floor boards, 18 cm wide, staggered
      const board = Math.floor((x + 10) / 0.18)
      const along = Math.floor((z + 10 + (board % 3) * 0.7) / 2.1)
      c = hash(board, along) > 0.5 ? FLOOR_A : FLOOR_B
      k = (0.94 + 0.12 * hash(along, board)) * (0.92 + 0.08 * Math.sin(z * 40 + board * 1.7))
      if ((x + 10) % 0.18 < 0.006) k *= 0.7
    }
    k *= 1 + 0.5 * fromWindow
  } else if (t === ty) {
    c = CEILING
  } else if (t === tx && dx < 0 && z > -1.8 && z < 0.6 && y > 0.9 && y < 2.3) {
    // the big window in the left wall, with a garden and sky outside
    if (Math.abs(z + 0.6) < 0.03 || Math.abs(y - 1.6) < 0.03) c = FRAME
    else if (y < 1.25 + 0.1 * Math.sin(z * 5)) c = GARDEN
    else {
      c = SKY
      k = 1 + (y - 1.3) * 0.15
    }
  } else if (t === tz && dz < 0) {
    // the wall in front: a darker painted wall with a picture and a shelf
    c = ACCENT_WALL
    if (Math.abs(x - 0.9) < 0.45 && Math.abs(y - 1.75) < 0.32) {
      if (Math.abs(x - 0.9) < 0.4 && Math.abs(y - 1.75) < 0.27) {
        out[0] = 230 - (y - 1.5) * 120
        out[1] = 170 + x * 20
        out[2] = 120 + (y - 1.5) * 160
        c = out
      } else c = PICTURE_FRAME
    }
    if (Math.abs(x + 1.2) < 0.7 && Math.abs(y - 1.2) < 0.02) c = SHELF
  }
  if (t !== ty && y < 0.1) c = SKIRTING
  const light = k * occlusion * (0.92 + 0.25 * fromWindow)
  out[0] = c[0] * light
  out[1] = c[1] * light
  out[2] = c[2] * light
}

/** Paints the room into a new canvas of `width` × `width / 2` pixels. */
export function paintRoom(width = 1024) {
  const height = width / 2
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const context = canvas.getContext('2d')
  const image = context.createImageData(width, height)
  const data = image.data
  const colour = [0, 0, 0]
  // three.js's equirectangular mapping: u = atan2(z, x) / 2π + 0.5, the top row looks up
  const cosLon = new Float64Array(width)
  const sinLon = new Float64Array(width)
  for (let i = 0; i < width; i++) {
    const lon = ((i + 0.5) / width - 0.5) * 2 * Math.PI
    cosLon[i] = Math.cos(lon)
    sinLon[i] = Math.sin(lon)
  }
  for (let j = 0; j < height; j++) {
    const lat = Math.PI / 2 - ((j + 0.5) / height) * Math.PI
    const cosLat = Math.cos(lat)
    const dy = Math.sin(lat)
    for (let i = 0; i < width; i++) {
      shade(cosLon[i] * cosLat, dy, sinLon[i] * cosLat, colour)
      const k = (j * width + i) * 4
      data[k] = colour[0] // the clamped array keeps each value within 0–255
      data[k + 1] = colour[1]
      data[k + 2] = colour[2]
      data[k + 3] = 255
    }
  }
  context.putImageData(image, 0, 0)
  return canvas
}
