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

function hash(x, y) {
  let h = (x * 374761393 + y * 668265263) | 0
  h = ((h ^ (h >>> 13)) * 1274126177) | 0
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296
}

// The colour of the room along one direction (x right, y up, z towards the back of the person).
function shade(dx, dy, dz) {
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
  const fromWindow = Math.max(0, 1 - Math.hypot(x + hw, z + 0.6) / 4.5)

  let c
  if (t === ty && dy < 0) {
    // wooden floor boards, 18 cm wide, staggered
    const board = Math.floor((x + 10) / 0.18)
    const along = Math.floor((z + 10 + (board % 3) * 0.7) / 2.1)
    const grain = 0.92 + 0.08 * Math.sin(z * 40 + board * 1.7 + Math.sin(z * 7 + board) * 2)
    const tint = 0.94 + 0.12 * hash(along, board)
    const base = (hash(board, along) > 0.5 ? FLOOR_A : FLOOR_B).map((v) => v * tint)
    const seam = (x + 10) % 0.18 < 0.006 ? 0.7 : 1
    const rug = Math.abs(x) < 1.1 && z > -2.2 && z < -0.4
    c = rug ? [176, 80, 64].map((v) => v * (0.9 + 0.1 * Math.sin(x * 30) * Math.sin(z * 30))) : base.map((v) => v * grain * seam)
    c = c.map((v) => v * (1 + 0.5 * fromWindow))
  } else if (t === ty) {
    c = CEILING
  } else if (t === tx && dx < 0) {
    // the left wall has a big window with a garden and sky outside
    const inWindow = z > -1.8 && z < 0.6 && y > 0.9 && y < 2.3
    if (inWindow) {
      const bar = Math.abs(z + 0.6) < 0.03 || Math.abs(y - 1.6) < 0.03
      c = bar ? [240, 240, 236] : y < 1.25 + 0.1 * Math.sin(z * 5) ? GARDEN : SKY.map((v) => Math.min(255, v + (y - 1.3) * 30))
    } else {
      c = WALL
    }
  } else if (t === tz && dz < 0) {
    // the wall in front: a darker painted wall with a picture and a shelf
    c = ACCENT_WALL
    if (Math.abs(x - 0.9) < 0.45 && Math.abs(y - 1.75) < 0.32) {
      const inner = Math.abs(x - 0.9) < 0.4 && Math.abs(y - 1.75) < 0.27
      c = inner ? [230 - (y - 1.5) * 120, 170 + x * 20, 120 + (y - 1.5) * 160] : [40, 36, 32]
    }
    if (Math.abs(x + 1.2) < 0.7 && Math.abs(y - 1.2) < 0.02) c = [92, 70, 52]
  } else {
    c = WALL
  }
  if (t !== ty && y < 0.1) c = SKIRTING
  const light = occlusion * (0.92 + 0.25 * fromWindow)
  return [c[0] * light, c[1] * light, c[2] * light]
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
  for (let j = 0; j < height; j++) {
    const lat = Math.PI / 2 - ((j + 0.5) / height) * Math.PI
    const cosLat = Math.cos(lat)
    const dy = Math.sin(lat)
    for (let i = 0; i < width; i++) {
      // three.js's equirectangular mapping: u = atan2(z, x) / 2π + 0.5, the top row looks up
      const lon = ((i + 0.5) / width - 0.5) * 2 * Math.PI
      const dx = Math.cos(lon) * cosLat
      const dz = Math.sin(lon) * cosLat
      const [r, g, b] = shade(dx, dy, dz)
      const k = (j * width + i) * 4
      data[k] = Math.min(255, r)
      data[k + 1] = Math.min(255, g)
      data[k + 2] = Math.min(255, b)
      data[k + 3] = 255
    }
  }
  context.putImageData(image, 0, 0)
  return canvas
}
