// Plans a room from the words of a prompt and a seed, then covers every surface of it with splats.
//
// Coordinates are three.js': metres, y up, the floor at y = 0, the room centred on x = 0 and z = 0,
// the visitor spawning near the +z wall looking towards -z. Furniture is made of boxes (which also
// become the collision mesh) and round things (cylinders, spheres) that are only drawn. Light is baked
// into the colours: a window's daylight, ceiling lamps, soft contact shadows under furniture and darker
// corners, so that the splats read as a lit place with no lights in the viewer.
import { addBox } from './glb.mjs'
import { SplatList } from './spz.mjs'

// ---- seeded randomness ---------------------------------------------------------------------------

export function hashText(text) {
  let h = 0x811c9dc5
  for (const c of Buffer.from(text, 'utf8')) {
    h ^= c
    h = Math.imul(h, 0x01000193) >>> 0
  }
  return h
}

export function makeRandom(seed) {
  let a = seed >>> 0
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
  next.range = (lo, hi) => lo + (hi - lo) * next()
  next.pick = (list) => list[Math.floor(next() * list.length)]
  return next
}

// Smooth value noise in 2D from an integer hash, for wood grain, plaster and fabric.
function hash2(x, y, seed) {
  let h = Math.imul(x | 0, 374761393) + Math.imul(y | 0, 668265263) + Math.imul(seed, 2246822519)
  h = Math.imul(h ^ (h >>> 13), 1274126177)
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296
}
function noise(x, y, seed = 0) {
  const xi = Math.floor(x)
  const yi = Math.floor(y)
  const fx = x - xi
  const fy = y - yi
  const u = fx * fx * (3 - 2 * fx)
  const v = fy * fy * (3 - 2 * fy)
  const a = hash2(xi, yi, seed)
  const b = hash2(xi + 1, yi, seed)
  const c = hash2(xi, yi + 1, seed)
  const d = hash2(xi + 1, yi + 1, seed)
  return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v
}
const fbm = (x, y, seed) => 0.5 * noise(x, y, seed) + 0.3 * noise(x * 2.1, y * 2.1, seed + 1) + 0.2 * noise(x * 4.3, y * 4.3, seed + 2)

// ---- colours -------------------------------------------------------------------------------------

const hex = (text) => [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16) / 255)
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t)
const scale = (c, f) => c.map((v) => v * f)

const COLOUR_WORDS = {
  red: '#a8392f', orange: '#c8742c', yellow: '#d8b440', green: '#4f7d4a', teal: '#2f7f7a', blue: '#3d5f9a',
  navy: '#27365e', purple: '#6b4a8a', pink: '#c97f98', white: '#e8e4dc', black: '#2a2826', grey: '#8a8884',
  gray: '#8a8884', brown: '#6e4b32', gold: '#c9a240', cream: '#e6dcc3', brick: '#9a4f3a', concrete: '#9c9a94',
}
const WOODS = { light: '#c49a6c', warm: '#9a6a42', dark: '#5a3c28', grey: '#8d857b' }

// ---- the plan ------------------------------------------------------------------------------------

const KINDS = [
  { kind: 'bar', words: ['bar', 'pub', 'tavern', 'cafe', 'café', 'coffee', 'saloon', 'brewery', 'cocktail', 'diner'] },
  { kind: 'library', words: ['library', 'study', 'book', 'books', 'reading', 'archive', 'bookshop'] },
  { kind: 'office', words: ['office', 'workshop', 'studio', 'desk', 'desks', 'classroom', 'lab', 'workspace'] },
  { kind: 'gallery', words: ['gallery', 'museum', 'exhibition', 'art', 'paintings', 'showroom'] },
  { kind: 'kitchen', words: ['kitchen', 'dining', 'restaurant', 'canteen'] },
  { kind: 'lounge', words: ['living', 'lounge', 'home', 'apartment', 'flat', 'cozy', 'cosy', 'sofa', 'loft', 'cabin'] },
]

/** What the prompt asks for, read from its words; the seed decides everything the words leave open. */
export function planRoom(prompt, seed) {
  const words = prompt.toLowerCase().split(/[^a-zà-ÿ]+/).filter(Boolean)
  const has = (...list) => list.some((w) => words.includes(w))
  const rnd = makeRandom(hashText(prompt.trim().toLowerCase()) ^ Math.imul(seed | 0, 0x9e3779b1))

  let kind = KINDS.find((k) => k.words.some((w) => words.includes(w)))?.kind
  if (!kind) kind = rnd.pick(['lounge', 'bar', 'library', 'kitchen'])

  let width = rnd.range(6.5, 8.5)
  let depth = rnd.range(7, 9.5)
  let height = rnd.range(2.8, 3.3)
  if (has('small', 'tiny', 'little', 'cosy', 'cozy', 'cabin')) [width, depth, height] = [width * 0.75, depth * 0.75, height * 0.92]
  if (has('large', 'big', 'huge', 'hall', 'warehouse', 'loft', 'grand')) [width, depth, height] = [width * 1.35, depth * 1.3, height * 1.25]

  const colourWords = words.filter((w) => COLOUR_WORDS[w])
  const wallBase = has('brick')
    ? hex(COLOUR_WORDS.brick)
    : has('concrete', 'industrial')
      ? hex(COLOUR_WORDS.concrete)
      : mix(hex('#d9d0c1'), hex(rnd.pick(['#c9b79c', '#b8c4c2', '#d6c6b8', '#c2c9b4'])), rnd.range(0.2, 0.6))
  const accent = colourWords.length ? hex(COLOUR_WORDS[colourWords[0]]) : hex(rnd.pick(['#a8392f', '#3d5f9a', '#4f7d4a', '#c8742c', '#6b4a8a']))
  const wall = colourWords.length > 1 ? mix(wallBase, hex(COLOUR_WORDS[colourWords[1]]), 0.55) : wallBase
  const wood = hex(has('dark', 'night', 'moody') ? WOODS.dark : has('modern', 'scandinavian', 'bright') ? WOODS.light : rnd.pick([WOODS.light, WOODS.warm, WOODS.warm, WOODS.dark]))
  const evening = has('night', 'evening', 'dark', 'moody', 'dim', 'candle', 'candles')
  return { kind, width, depth, height, wall, accent, wood, evening, rnd, seed: hashText(prompt) ^ (seed | 0), windows: has('windowless', 'basement', 'cellar') ? 0 : rnd() < 0.5 ? 2 : 3 }
}

// ---- furniture ------------------------------------------------------------------------------------

// A box is solid (collider) and drawn; `top` marks a surface things can be set on.
function furnish(plan) {
  const { kind, width: W, depth: D, rnd, wood, accent } = plan
  const boxes = []
  const rounds = [] // cylinders and spheres: drawn only
  const surfaces = []
  const hw = W / 2
  const hd = D / 2
  const box = (name, cx, cz, sx, sy, sz, colour, y0 = 0, texture = 'plain') => {
    const b = { name, min: [cx - sx / 2, y0, cz - sz / 2], max: [cx + sx / 2, y0 + sy, cz + sz / 2], colour, texture }
    boxes.push(b)
    return b
  }
  const table = (name, cx, cz, sx, sz, h, colour) => {
    const top = box(`${name}-top`, cx, cz, sx, 0.05, sz, colour, h - 0.05, 'wood')
    for (const [dx, dz] of [[-1, -1], [1, -1], [-1, 1], [1, 1]]) {
      box(`${name}-leg`, cx + dx * (sx / 2 - 0.06), cz + dz * (sz / 2 - 0.06), 0.06, h - 0.05, 0.06, scale(colour, 0.8))
    }
    surfaces.push({ name, top: [cx, h, cz], size: [sx, sz] })
    return top
  }
  const chair = (cx, cz, facing, colour) => {
    box('chair-seat', cx, cz, 0.44, 0.05, 0.44, colour, 0.42, 'wood')
    for (const [dx, dz] of [[-1, -1], [1, -1], [-1, 1], [1, 1]]) box('chair-leg', cx + dx * 0.19, cz + dz * 0.19, 0.04, 0.42, 0.04, scale(colour, 0.8))
    const [bx, bz] = [cx - Math.sin(facing) * 0.2, cz - Math.cos(facing) * 0.2]
    const across = Math.abs(Math.sin(facing)) > 0.5
    box('chair-back', bx, bz, across ? 0.04 : 0.44, 0.45, across ? 0.44 : 0.04, colour, 0.47, 'wood')
  }
  const mug = (x, y, z, colour) => rounds.push({ type: 'cylinder', name: 'mug', centre: [x, y, z], radius: 0.045, height: 0.1, colour })
  const bottle = (x, y, z, colour) => {
    rounds.push({ type: 'cylinder', name: 'bottle', centre: [x, y, z], radius: 0.035, height: 0.22, colour })
    rounds.push({ type: 'cylinder', name: 'bottle-neck', centre: [x, y + 0.22, z], radius: 0.013, height: 0.08, colour })
  }
  const plant = (x, z) => {
    rounds.push({ type: 'cylinder', name: 'pot', centre: [x, 0, z], radius: 0.2, height: 0.4, colour: hex('#8a5a3c') })
    rounds.push({ type: 'sphere', name: 'plant', centre: [x, 0.8, z], radius: 0.42, colour: hex('#4c7a3a'), texture: 'leaves' })
  }
  const shelf = (name, cx, cz, sx, sz, h, colour, fill) => {
    const alongX = sx > sz
    box(`${name}-back`, cx, cz, sx, h, sz, scale(colour, 0.75), 0, 'wood')
    const rows = Math.max(3, Math.floor(h / 0.4))
    for (let r = 1; r <= rows; r++) {
      const y = (r * h) / (rows + 0.5)
      const depthOut = 0.3
      const [ox, oz] = alongX ? [0, Math.sign(-cz) * depthOut] : [Math.sign(-cx) * depthOut, 0]
      box(`${name}-board`, cx + ox / 2, cz + oz / 2, alongX ? sx : depthOut, 0.03, alongX ? depthOut : sz, colour, y, 'wood')
      fill(alongX, cx + ox / 2, y + 0.03, cz + oz / 2, alongX ? sx : sz)
    }
  }
  const books = (alongX, x, y, z, length) => {
    let t = -length / 2 + 0.05
    while (t < length / 2 - 0.08) {
      const w = rnd.range(0.04, 0.08)
      const h = rnd.range(0.2, 0.32)
      const colour = mix(hex(rnd.pick(['#7a2e2a', '#2f4a6e', '#3e5e3a', '#b08a3e', '#5a3a5e', '#c8c0a8', '#333333'])), accent, 0.15)
      const [bx, bz] = alongX ? [x + t + w / 2, z] : [x, z + t + w / 2]
      box('book', bx, bz, alongX ? w : 0.22, h, alongX ? 0.22 : w, colour, y, 'plain').solid = false
      t += w + (rnd() < 0.1 ? rnd.range(0.05, 0.15) : 0.003)
    }
  }

  // A rug under the middle of the room, drawn on the floor.
  const rug = { min: [-W * 0.22, 0, -D * 0.18], max: [W * 0.22, 0, D * 0.12], colour: mix(accent, hex('#d8cfc0'), 0.35) }

  if (kind === 'bar') {
    const barZ = -hd + 1.5
    const barLength = W * 0.6
    const top = box('bar', 0, barZ, barLength, 1.1, 0.6, scale(wood, 0.7), 0, 'wood')
    box('bar-top', 0, barZ + 0.05, barLength + 0.1, 0.05, 0.75, wood, 1.1, 'wood')
    surfaces.push({ name: 'bar', top: [0, 1.15, barZ + 0.05], size: [barLength, 0.7] })
    void top
    for (let i = 0; i < 6; i++) {
      const x = -barLength / 2 + 0.3 + (i * (barLength - 0.6)) / 5
      rounds.push({ type: 'cylinder', name: 'stool', centre: [x, 0, barZ + 0.75], radius: 0.04, height: 0.7, colour: hex('#3a3a3a') })
      rounds.push({ type: 'cylinder', name: 'stool-seat', centre: [x, 0.7, barZ + 0.75], radius: 0.19, height: 0.06, colour: accent })
    }
    for (let i = 0; i < 5; i++) mug(-barLength / 2 + 0.4 + rnd() * (barLength - 0.8), 1.15, barZ + rnd.range(-0.1, 0.2), mix(hex('#e8e4dc'), accent, rnd() * 0.4))
    shelf('back-shelf', 0, -hd + 0.15, barLength, 0.3, 2.2, wood, (alongX, x, y, z, length) => {
      for (let t = -length / 2 + 0.1; t < length / 2 - 0.1; t += rnd.range(0.09, 0.16)) {
        bottle(x + t, y, z, hex(rnd.pick(['#2f5a2f', '#6a3a1a', '#c8c8d0', '#8a2a2a', '#b89a3a'])))
      }
    })
    for (const [x, z] of [[-hw + 1.3, hd - 2.2], [hw - 1.3, hd - 2.2], [-hw + 1.3, 0.4]]) {
      table('table', x, z, 0.8, 0.8, 0.75, wood)
      chair(x - 0.6, z, Math.PI / 2, scale(wood, 0.9))
      chair(x + 0.6, z, -Math.PI / 2, scale(wood, 0.9))
      mug(x + rnd.range(-0.2, 0.2), 0.75, z + rnd.range(-0.2, 0.2), hex('#e8e4dc'))
    }
    plant(hw - 0.5, -hd + 0.5)
  } else if (kind === 'library') {
    for (let z = -hd + 1.2; z < hd - 1.6; z += 1.6) shelf('bookshelf', hw - 0.15, z, 0.3, 1.4, 2.2, wood, books)
    shelf('bookshelf', 0, -hd + 0.15, W * 0.5, 0.3, 2.2, wood, books)
    table('reading-table', 0, -0.3, 1.8, 0.9, 0.76, wood)
    for (const dx of [-0.5, 0.5]) {
      chair(dx, -0.3 - 0.65, 0, scale(wood, 0.9))
      chair(dx, -0.3 + 0.65, Math.PI, scale(wood, 0.9))
    }
    rounds.push({ type: 'cylinder', name: 'lamp', centre: [0.5, 0.76, -0.3], radius: 0.08, height: 0.35, colour: hex('#c9a240') })
    box('armchair', hw - 1.4, hd - 1.6, 0.9, 0.45, 0.9, accent, 0, 'fabric')
    box('armchair-back', hw - 1.4, hd - 1.2, 0.9, 0.55, 0.18, scale(accent, 0.85), 0.45, 'fabric')
    plant(-hw + 0.6, hd - 0.6)
  } else if (kind === 'office') {
    for (let i = 0; i < 4; i++) {
      const x = (i % 2 ? 1 : -1) * W * 0.2
      const z = -D * 0.2 + Math.floor(i / 2) * 2
      table('desk', x, z, 1.4, 0.7, 0.74, wood)
      box('screen', x, z - 0.15, 0.6, 0.38, 0.03, hex('#1c1e22'), 0.86).solid = false
      chair(x, z + 0.6, Math.PI, hex('#3a3a40'))
    }
    shelf('shelf', 0, -hd + 0.15, W * 0.4, 0.3, 1.8, wood, books)
    plant(hw - 0.5, hd - 0.5)
    plant(-hw + 0.5, -hd + 0.5)
  } else if (kind === 'gallery') {
    for (const [x, z] of [[-W * 0.2, -D * 0.15], [W * 0.2, -D * 0.15], [0, D * 0.1]]) {
      box('pedestal', x, z, 0.5, 1.0, 0.5, hex('#e8e4dc'), 0, 'plain')
      surfaces.push({ name: 'pedestal', top: [x, 1.0, z], size: [0.5, 0.5] })
      rounds.push({ type: 'sphere', name: 'sculpture', centre: [x, 1.25, z], radius: 0.22, colour: mix(accent, hex('#c9a240'), rnd()) })
    }
    box('bench', 0, D * 0.28, 1.6, 0.45, 0.45, wood, 0, 'wood')
    plan.paintings = 6
  } else if (kind === 'kitchen') {
    box('counter', -hw + 0.32, 0, 0.64, 0.9, D * 0.6, hex('#e8e4dc'), 0, 'plain')
    box('counter-top', -hw + 0.32, 0, 0.66, 0.04, D * 0.6, hex('#3a3835'), 0.9, 'plain')
    surfaces.push({ name: 'counter', top: [-hw + 0.32, 0.94, 0], size: [0.6, D * 0.6] })
    box('cupboard', -hw + 0.2, 0, 0.4, 0.8, D * 0.6, scale(accent, 1.1), 1.5, 'plain')
    table('dining-table', W * 0.12, -0.2, 1.6, 0.9, 0.75, wood)
    for (const dx of [-0.45, 0.45]) {
      chair(W * 0.12 + dx, -0.2 - 0.65, 0, wood)
      chair(W * 0.12 + dx, -0.2 + 0.65, Math.PI, wood)
      mug(W * 0.12 + dx, 0.75, -0.2 + rnd.range(-0.2, 0.2), accent)
    }
    for (let i = 0; i < 6; i++) mug(-hw + 0.32 + rnd.range(-0.1, 0.1), 0.94, -D * 0.25 + i * 0.18, mix(hex('#e8e4dc'), accent, rnd()))
    plant(hw - 0.5, -hd + 0.5)
  } else {
    box('sofa', 0, -hd + 1.0, 2.2, 0.45, 0.9, accent, 0, 'fabric')
    box('sofa-back', 0, -hd + 0.62, 2.2, 0.45, 0.18, scale(accent, 0.85), 0.45, 'fabric')
    for (const dx of [-1.0, 1.0]) box('sofa-arm', dx, -hd + 1.0, 0.2, 0.62, 0.9, scale(accent, 0.9), 0, 'fabric')
    table('coffee-table', 0, -hd + 2.2, 1.1, 0.6, 0.42, wood)
    mug(0.2, 0.42, -hd + 2.15, hex('#e8e4dc'))
    mug(-0.25, 0.42, -hd + 2.3, accent)
    shelf('shelf', hw - 0.15, 0, 0.3, 1.6, 1.9, wood, books)
    table('side-table', -hw + 0.7, -hd + 1.0, 0.5, 0.5, 0.55, wood)
    rounds.push({ type: 'cylinder', name: 'lamp', centre: [-hw + 0.7, 0.55, -hd + 1.0], radius: 0.12, height: 0.45, colour: hex('#efe2c0') })
    plant(hw - 0.6, -hd + 0.6)
    plant(-hw + 0.6, hd - 0.8)
  }
  return { boxes, rounds, surfaces, rug }
}

// ---- lighting ------------------------------------------------------------------------------------

function lightAtLamps({ width: W, depth: D, height: H }) {
  const lamps = []
  const cols = W > 7 ? 2 : 1
  const rows = D > 7 ? 2 : 1
  for (let i = 0; i < cols; i++) for (let j = 0; j < rows; j++) lamps.push([((i + 0.5) / cols - 0.5) * W, H - 0.3, ((j + 0.5) / rows - 0.5) * D])
  return lamps
}

function makeLighting(plan, furniture) {
  const { width: W, depth: D, height: H, evening } = plan
  const lamps = lightAtLamps(plan)
  const sun = evening ? 0.15 : 0.55
  const lampStrength = evening ? 0.9 : 0.45
  const warm = [1.0, 0.86, 0.68]
  // Daylight comes in through the -x wall's windows.
  const sunDir = [0.75, -0.55, -0.2]
  const sunLength = Math.hypot(...sunDir)
  const toSun = sunDir.map((v) => -v / sunLength)
  return (p, n) => {
    let light = evening ? 0.28 : 0.42
    light += 0.12 * Math.max(0, n[1]) // sky from above
    const sunFacing = Math.max(0, n[0] * toSun[0] + n[1] * toSun[1] + n[2] * toSun[2])
    // Stronger near the window wall.
    light += sun * sunFacing * (0.5 + 0.5 * Math.exp(-(p[0] + W / 2) / 2.5))
    let warmLight = 0
    for (const l of lamps) {
      const d = [l[0] - p[0], l[1] - p[1], l[2] - p[2]]
      const dist = Math.hypot(...d) + 1e-6
      const facing = Math.max(0, (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / dist)
      warmLight += (lampStrength * (0.3 + 0.7 * facing)) / (1 + 0.18 * dist * dist)
    }
    // Contact shadows under furniture and darker room corners.
    let occlusion = 1
    if (n[1] > 0.5 && p[1] < 0.02) {
      for (const b of furniture.boxes) {
        if (b.solid === false || b.min[1] > 1.2) continue
        const dx = Math.max(b.min[0] - p[0], 0, p[0] - b.max[0])
        const dz = Math.max(b.min[2] - p[2], 0, p[2] - b.max[2])
        const d = Math.hypot(dx, dz)
        occlusion = Math.min(occlusion, 1 - 0.5 * Math.exp(-d / 0.12) * (b.min[1] > 0.3 ? 0.7 : 1))
      }
      for (const r of furniture.rounds) {
        if (r.centre[1] > 0.01) continue
        const d = Math.max(0, Math.hypot(p[0] - r.centre[0], p[2] - r.centre[2]) - r.radius)
        occlusion = Math.min(occlusion, 1 - 0.45 * Math.exp(-d / 0.1))
      }
    }
    const edge = Math.min(p[0] + W / 2, W / 2 - p[0], p[2] + D / 2, D / 2 - p[2])
    const vertical = Math.min(p[1], H - p[1])
    occlusion *= 1 - 0.22 * Math.exp(-Math.max(edge, 0) / 0.35) * (1 - 0.5 * Math.exp(-Math.max(vertical, 0) / 0.35))
    occlusion *= 1 - 0.18 * Math.exp(-Math.max(vertical, 0) / 0.25)
    return { white: light * occlusion, warm: warmLight * occlusion, warmTint: warm }
  }
}

// ---- sampling surfaces into splats ---------------------------------------------------------------

function quaternionFromBasis(t1, t2, n) {
  // Columns t1, t2, n form the rotation matrix.
  const [m00, m10, m20] = t1
  const [m01, m11, m21] = t2
  const [m02, m12, m22] = n
  const trace = m00 + m11 + m22
  if (trace > 0) {
    const s = 0.5 / Math.sqrt(trace + 1)
    return [0.25 / s, (m21 - m12) * s, (m02 - m20) * s, (m10 - m01) * s]
  }
  if (m00 > m11 && m00 > m22) {
    const s = 2 * Math.sqrt(1 + m00 - m11 - m22)
    return [(m21 - m12) / s, 0.25 * s, (m01 + m10) / s, (m02 + m20) / s]
  }
  if (m11 > m22) {
    const s = 2 * Math.sqrt(1 + m11 - m00 - m22)
    return [(m02 - m20) / s, (m01 + m10) / s, 0.25 * s, (m12 + m21) / s]
  }
  const s = 2 * Math.sqrt(1 + m22 - m00 - m11)
  return [(m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, 0.25 * s]
}

/**
 * Every drawn surface is a patch: a map from (u, v) in [0,1]² to a point, with its two tangent lengths
 * (for splat sizes), its normal and an albedo. Splats are placed on a jittered grid over the patch.
 */
function samplePatch(out, patch, count, rnd, lightAt) {
  const aspect = patch.lengthU / Math.max(patch.lengthV, 1e-6)
  const nu = Math.max(1, Math.round(Math.sqrt(count * aspect)))
  const nv = Math.max(1, Math.round(count / nu))
  const su = patch.lengthU / nu
  const sv = patch.lengthV / nv
  for (let i = 0; i < nu; i++) {
    for (let j = 0; j < nv; j++) {
      const u = (i + 0.15 + 0.7 * rnd()) / nu
      const v = (j + 0.15 + 0.7 * rnd()) / nv
      const s = patch.at(u, v)
      if (!s) continue
      const light = lightAt(s.p, s.n)
      const colour = s.albedo.map((c, k) => c * (light.white + light.warm * light.warmTint[k]) + (s.glow ? s.glow[k] : 0))
      const q = quaternionFromBasis(s.t1, s.t2, s.n)
      const grow = 0.62 * rnd.range(0.9, 1.15)
      out.add(s.p[0], s.p[1], s.p[2], su * grow, sv * grow, Math.min(su, sv) * 0.08, q[0], q[1], q[2], q[3],
        Math.min(1, colour[0]), Math.min(1, colour[1]), Math.min(1, colour[2]), s.alpha ?? 0.96)
    }
  }
}

const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
const normalise = (a) => {
  const l = Math.hypot(...a) || 1
  return a.map((v) => v / l)
}

// A flat rectangle from corner `o` along `du` and `dv`; its normal is du × dv.
function rectangle(o, du, dv, albedoAt, extra = {}) {
  const t1 = normalise(du)
  const t2 = normalise(dv)
  const n = normalise(cross(du, dv))
  return {
    lengthU: Math.hypot(...du),
    lengthV: Math.hypot(...dv),
    at: (u, v) => {
      const p = [o[0] + du[0] * u + dv[0] * v, o[1] + du[1] * u + dv[1] * v, o[2] + du[2] * u + dv[2] * v]
      const a = albedoAt(p, u, v)
      return a && { p, n, t1, t2, albedo: a.albedo ?? a, glow: a.glow, alpha: extra.alpha }
    },
  }
}

function boxPatches(b, textureAt) {
  const [x0, y0, z0] = b.min
  const [x1, y1, z1] = b.max
  const sx = x1 - x0
  const sy = y1 - y0
  const sz = z1 - z0
  return [
    rectangle([x0, y1, z1], [sx, 0, 0], [0, 0, -sz], textureAt), // top
    rectangle([x0, y0, z0], [sx, 0, 0], [0, 0, sz], textureAt), // bottom
    rectangle([x0, y0, z1], [sx, 0, 0], [0, sy, 0], textureAt), // +z
    rectangle([x1, y0, z0], [-sx, 0, 0], [0, sy, 0], textureAt), // -z
    rectangle([x1, y0, z1], [0, 0, -sz], [0, sy, 0], textureAt), // +x
    rectangle([x0, y0, z0], [0, 0, sz], [0, sy, 0], textureAt), // -x
  ]
}

function cylinderPatches(c, albedoAt) {
  const [cx, cy, cz] = c.centre
  const side = {
    lengthU: 2 * Math.PI * c.radius,
    lengthV: c.height,
    at: (u, v) => {
      const a = u * 2 * Math.PI
      const n = [Math.sin(a), 0, Math.cos(a)]
      const p = [cx + n[0] * c.radius, cy + v * c.height, cz + n[2] * c.radius]
      return { p, n, t1: [Math.cos(a), 0, -Math.sin(a)], t2: [0, 1, 0], albedo: albedoAt(p) }
    },
  }
  const cap = {
    lengthU: 2 * c.radius,
    lengthV: 2 * c.radius,
    at: (u, v) => {
      const x = (u - 0.5) * 2 * c.radius
      const z = (v - 0.5) * 2 * c.radius
      if (Math.hypot(x, z) > c.radius) return null
      const p = [cx + x, cy + c.height, cz + z]
      // A mug is open: its top shows the darker inside.
      return { p, n: [0, 1, 0], t1: [1, 0, 0], t2: [0, 0, -1], albedo: c.name === 'mug' ? scale(albedoAt(p), 0.55) : albedoAt(p) }
    },
  }
  return [side, cap]
}

function spherePatch(s, albedoAt) {
  return {
    lengthU: 2 * Math.PI * s.radius,
    lengthV: Math.PI * s.radius,
    at: (u, v) => {
      const a = u * 2 * Math.PI
      const b = (v - 0.5) * Math.PI
      const n = [Math.cos(b) * Math.sin(a), Math.sin(b), Math.cos(b) * Math.cos(a)]
      const p = [s.centre[0] + n[0] * s.radius, s.centre[1] + n[1] * s.radius, s.centre[2] + n[2] * s.radius]
      const t1 = normalise([Math.cos(a), 0, -Math.sin(a)])
      const t2 = cross(n, t1)
      return { p, n, t1, t2: normalise(t2), albedo: albedoAt(p, n) }
    },
  }
}

// ---- the whole room ------------------------------------------------------------------------------

/**
 * Builds the room: its splats, its collision mesh (positions/indices, y up) and what world.json says
 * about it (size, floor, spawn, surfaces to set things on).
 */
export function buildRoom(prompt, seed, splatBudget) {
  const plan = planRoom(prompt, seed)
  const { width: W, depth: D, height: H, rnd, wall, wood, accent } = plan
  const furniture = furnish(plan)
  const lightAt = makeLighting(plan, furniture)
  const noiseSeed = plan.seed & 0xffff
  const hw = W / 2
  const hd = D / 2

  const patches = [] // [patch, weight]: more weight means denser splats
  const plankWidth = 0.16
  const floorAlbedo = (p) => {
    const { rug } = furniture
    if (p[0] > rug.min[0] && p[0] < rug.max[0] && p[2] > rug.min[2] && p[2] < rug.max[2]) {
      const stripe = Math.sin((p[0] - rug.min[0]) * 9) > 0.6 ? 0.82 : 1
      const border = Math.min(p[0] - rug.min[0], rug.max[0] - p[0], p[2] - rug.min[2], rug.max[2] - p[2]) < 0.12 ? 0.7 : 1
      return scale(rug.colour, (0.85 + 0.2 * fbm(p[0] * 30, p[2] * 30, noiseSeed + 7)) * stripe * border)
    }
    const plank = Math.floor(p[0] / plankWidth)
    const offset = hash2(plank, 0, noiseSeed) * 3
    const joint = Math.floor((p[2] + offset) / 1.4)
    const tone = 0.78 + 0.3 * hash2(plank, joint, noiseSeed + 1)
    const grain = 0.88 + 0.2 * noise(p[0] * 60, p[2] * 2.5, noiseSeed + 3)
    const gap = (p[0] / plankWidth) % 1 < 0.04 || ((p[2] + offset) / 1.4) % 1 < 0.006 ? 0.55 : 1
    return scale(mix(wood, hex('#b79873'), 0.25), tone * grain * gap)
  }
  patches.push([rectangle([-hw, 0, hd], [W, 0, 0], [0, 0, -D], floorAlbedo), 1.3])

  const ceilingAlbedo = (p) => scale(hex('#eeebe4'), 0.92 + 0.08 * fbm(p[0] * 3, p[2] * 3, noiseSeed + 11))
  patches.push([rectangle([-hw, H, -hd], [W, 0, 0], [0, 0, D], ceilingAlbedo), 0.6])

  // Windows on the -x wall (daylight), pictures on the others.
  const windows = []
  for (let i = 0; i < plan.windows; i++) {
    const z = -hd + ((i + 0.5) / plan.windows) * D
    windows.push({ z0: z - 0.55, z1: z + 0.55, y0: 0.9, y1: 2.3 })
  }
  const pictures = []
  const pictureCount = plan.paintings ?? 3
  for (let i = 0; i < pictureCount; i++) {
    const onBack = i % 2 === 0
    const w = rnd.range(0.6, 1.2)
    const h = rnd.range(0.5, 0.9)
    const along = rnd.range(-0.3, 0.3) * (onBack ? W : D)
    pictures.push({ wall: onBack ? (plan.kind === 'bar' ? 'front' : 'back') : 'right', c: along, w, h, y: 1.5, colours: [accent, hex(rnd.pick(['#e8d8a0', '#3d5f9a', '#a8392f', '#2f7f7a'])), hex('#e8e4dc')], seed: i })
  }
  const wallAlbedo = (name) => (p, u, v) => {
    const along = name === 'left' || name === 'right' ? p[2] : p[0]
    if (name === 'left') {
      for (const w of windows) {
        if (p[2] > w.z0 && p[2] < w.z1 && p[1] > w.y0 && p[1] < w.y1) {
          const frame = p[2] - w.z0 < 0.06 || w.z1 - p[2] < 0.06 || p[1] - w.y0 < 0.06 || w.y1 - p[1] < 0.06 || Math.abs(p[2] - (w.z0 + w.z1) / 2) < 0.025 || Math.abs(p[1] - (w.y0 + w.y1) / 2) < 0.025
          if (frame) return hex('#f2efe8')
          // The view outside: sky over a band of far trees, glowing rather than lit.
          const t = (p[1] - w.y0) / (w.y1 - w.y0)
          const sky = plan.evening ? mix(hex('#1a2340'), hex('#d08050'), Math.max(0, 0.5 - t)) : mix(hex('#cfe3f5'), hex('#88b4e0'), t)
          const trees = t < 0.3 + 0.08 * noise(p[2] * 6, 0, noiseSeed + 5) ? (plan.evening ? hex('#101810') : hex('#5f7f4a')) : null
          return { albedo: [0, 0, 0], glow: trees ?? sky }
        }
      }
    }
    for (const pic of pictures) {
      if (pic.wall !== name) continue
      const dx = along - pic.c
      const dy = p[1] - pic.y
      if (Math.abs(dx) < pic.w / 2 && Math.abs(dy) < pic.h / 2) {
        if (pic.w / 2 - Math.abs(dx) < 0.04 || pic.h / 2 - Math.abs(dy) < 0.04) return scale(wood, 0.6)
        const f = fbm(dx * 3 + pic.seed * 5, dy * 3, noiseSeed + 20 + pic.seed)
        return f < 0.45 ? pic.colours[0] : f < 0.6 ? pic.colours[1] : pic.colours[2]
      }
    }
    const plaster = 0.9 + 0.1 * fbm(along * 4, p[1] * 4, noiseSeed + 13)
    if (p[1] < 0.12) return scale(hex('#f0ede6'), 0.9) // skirting board
    if (p[1] < 0.95 && plan.kind !== 'gallery') return scale(mix(wall, wood, 0.45), plaster * 0.85) // wainscot
    void u
    void v
    return scale(wall, plaster)
  }
  patches.push([rectangle([-hw, 0, -hd], [W, 0, 0], [0, H, 0], wallAlbedo('back')), 1]) // faces +z
  patches.push([rectangle([hw, 0, hd], [-W, 0, 0], [0, H, 0], wallAlbedo('front')), 1]) // faces -z
  patches.push([rectangle([-hw, 0, hd], [0, 0, -D], [0, H, 0], wallAlbedo('left')), 1.2]) // faces +x
  patches.push([rectangle([hw, 0, -hd], [0, 0, D], [0, H, 0], wallAlbedo('right')), 1]) // faces -x

  // Ceiling lamps: glowing shades where the baked lamp light comes from.
  for (const l of lightAtLamps(plan)) {
    furniture.rounds.push({ type: 'cylinder', name: 'ceiling-lamp', centre: [l[0], l[1] - 0.05, l[2]], radius: 0.2, height: 0.14, colour: hex('#fff1d6') })
  }

  const textureOf = (b) => (p, u, v) => {
    if (b.texture === 'wood') return scale(b.colour, 0.85 + 0.25 * noise(p[0] * 40 + p[2] * 3, p[1] * 40 + p[2] * 40, noiseSeed + 30))
    if (b.texture === 'fabric') return scale(b.colour, 0.88 + 0.15 * fbm(p[0] * 25, p[1] * 25 + p[2] * 25, noiseSeed + 31))
    void u
    void v
    return scale(b.colour, 0.95 + 0.08 * noise(p[0] * 10, p[1] * 10 + p[2] * 10, noiseSeed + 32))
  }
  for (const b of furniture.boxes) {
    // Books and screens stand on something: their undersides are never seen.
    const faces = boxPatches(b, textureOf(b)).filter((_, i) => b.solid !== false || i !== 1)
    for (const patch of faces) patches.push([patch, 2.2])
  }
  for (const r of furniture.rounds) {
    const albedo = (p) => (r.texture === 'leaves' ? scale(r.colour, 0.6 + 0.6 * noise(p[0] * 14, p[1] * 14 + p[2] * 14, noiseSeed + 40)) : scale(r.colour, 0.95 + 0.1 * noise(p[1] * 20, p[0] * 20, noiseSeed + 41)))
    const list = r.type === 'sphere' ? [spherePatch(r, albedo)] : cylinderPatches(r, albedo)
    for (const patch of list) patches.push([patch, r.type === 'sphere' ? 2.5 : 3.5])
  }

  // Share the splat budget by area times weight; small things get a few splats first so they show.
  const areaWeight = patches.map(([p, w]) => p.lengthU * p.lengthV * w)
  const total = areaWeight.reduce((a, b) => a + b, 0)
  const most = Math.max(4, Math.min(16, Math.round(splatBudget / 5000)))
  const floors = areaWeight.map((a) => Math.min(most, Math.ceil(a * 1500)))
  const shared = Math.max(splatBudget - floors.reduce((a, b) => a + b, 0), splatBudget * 0.5)
  const splats = new SplatList(splatBudget * 2)
  for (let i = 0; i < patches.length; i++) {
    samplePatch(splats, patches[i][0], floors[i] + Math.round((shared * areaWeight[i]) / total), rnd, lightAt)
  }

  // The collision mesh: floor, walls and ceiling as slabs outside the room, and the solid furniture.
  const collider = { positions: [], indices: [] }
  const t = 0.2
  addBox(collider, [-hw - t, -t, -hd - t], [hw + t, 0, hd + t])
  addBox(collider, [-hw - t, H, -hd - t], [hw + t, H + t, hd + t])
  addBox(collider, [-hw - t, 0, -hd - t], [hw + t, H, -hd])
  addBox(collider, [-hw - t, 0, hd], [hw + t, H, hd + t])
  addBox(collider, [-hw - t, 0, -hd], [-hw, H, hd])
  addBox(collider, [hw, 0, -hd], [hw + t, H, hd])
  for (const b of furniture.boxes) if (b.solid !== false) addBox(collider, b.min, b.max)

  const round = (v) => Math.round(v * 1000) / 1000
  const description = {
    size: [round(W), round(H), round(D)],
    floor: 0,
    spawn: [0, 0, round(hd - 1.2)],
    surfaces: furniture.surfaces.map((s) => ({ name: s.name, top: s.top.map(round), size: s.size.map(round) })),
    room: plan.kind,
  }
  return { splats, collider, description }
}
