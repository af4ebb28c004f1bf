// Development-only preview tools for Tessary. Nothing here reaches a production build.
//
// 1. Adds the preview bridge (./preview-bridge.js) to the page: it answers the
//    Tessary workspace's preview messages (pictures, scene tree, emulated headset,
//    recording and replay of XR play-throughs).
// 2. Marks every three.js object written as JSX in the project with where it was
//    written, as `userData.tessarySource` = "src/App.jsx:12:7-16:14", so the scene
//    tree can open an object's code and the editor can outline the object of a line.
import path from 'node:path'
import { parseAst } from 'vite'

const BRIDGE = '/tessary/preview-bridge.js'

// JSX names that are DOM elements as well as three.js objects are left alone.
const SKIP = new Set(['audio', 'line'])

async function object3DElementNames() {
  const THREE = await import('three')
  const names = new Set()
  for (const [key, value] of Object.entries(THREE)) {
    if (typeof value !== 'function' || !value.prototype) continue
    if (key !== 'Object3D' && !(value.prototype instanceof THREE.Object3D)) continue
    const name = key[0].toLowerCase() + key.slice(1)
    if (!SKIP.has(name)) names.add(name)
  }
  return names
}

function lineStarts(code) {
  const starts = [0]
  for (let i = 0; i < code.length; i++) if (code.charCodeAt(i) === 10) starts.push(i + 1)
  return starts
}

function position(starts, offset) {
  let lo = 0
  let hi = starts.length - 1
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (starts[mid] <= offset) lo = mid
    else hi = mid - 1
  }
  return `${lo + 1}:${offset - starts[lo] + 1}`
}

function walk(node, visit) {
  if (!node || typeof node.type !== 'string') return
  visit(node)
  for (const key in node) {
    const value = node[key]
    if (Array.isArray(value)) for (const child of value) walk(child, visit)
    else if (value && typeof value === 'object' && typeof value.type === 'string') walk(value, visit)
  }
}

/** Adds the source attribute to each three.js JSX element of one file; null when there is none. */
export function annotateSource(code, file, names) {
  if (!code.includes('<')) return null
  const lang = file.endsWith('.tsx') ? 'tsx' : 'jsx'
  let ast
  try {
    ast = parseAst(code, { lang })
  } catch {
    return null // the compiler reports syntax errors itself
  }
  const starts = lineStarts(code)
  const inserts = []
  walk(ast, (node) => {
    if (node.type !== 'JSXElement') return
    const opening = node.openingElement
    if (opening.name.type !== 'JSXIdentifier' || !names.has(opening.name.name)) return
    const attributes = opening.attributes
    const at = attributes.length ? attributes[attributes.length - 1].end : opening.name.end
    const source = `${file}:${position(starts, node.start)}-${position(starts, node.end)}`
    inserts.push([at, ` userData-tessarySource=${JSON.stringify(source)}`])
  })
  if (!inserts.length) return null
  inserts.sort((a, b) => b[0] - a[0])
  let out = code
  for (const [at, text] of inserts) out = out.slice(0, at) + text + out.slice(at)
  return out
}

export default function tessaryPreview() {
  let root = process.cwd()
  let names = null
  return {
    name: 'tessary-preview',
    apply: 'serve',
    enforce: 'pre',
    config() {
      // The bridge is added to the page after Vite scans it for dependencies; name
      // them here so the first load does not stop to optimise them and reload.
      return { optimizeDeps: { include: ['iwer', '@iwer/devui', '@iwer/sem', 'three'] } }
    },
    configResolved(config) {
      root = config.root
    },
    async buildStart() {
      names = await object3DElementNames()
    },
    transformIndexHtml() {
      return [{ tag: 'script', attrs: { type: 'module', src: BRIDGE }, injectTo: 'head' }]
    },
    transform(code, id) {
      if (!names || !/\.[jt]sx$/.test(id.split('?')[0]) || id.includes('/node_modules/')) return null
      const file = path.relative(root, id.split('?')[0]).split(path.sep).join('/')
      if (file.startsWith('..')) return null
      const out = annotateSource(code, file, names)
      return out == null ? null : { code: out, map: null }
    },
  }
}
