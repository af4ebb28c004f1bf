// Preview bridge, loaded by the development server only (see ./vite-plugin.js).
//
// Inside the Tessary workspace the page runs in a frame. This module answers the
// frame messages of type `tessary-xr`: a picture of what the page shows, the scene
// hierarchy, outlining an object, Alt+click to pick an object and open its code, an
// emulated headset (Meta Quest 3 or Meta VR Glasses) in a synthetic room, and the
// recording and replay of XR play-throughs.
//
// The emulated headset is installed on this computer's own addresses and inside a
// frame, never on a real headset that opens the page over the network. Add
// `?emulator=off` to the address to go without it.
import { DevUI } from '@iwer/devui'
import { SyntheticEnvironmentModule } from '@iwer/sem'
import { ActionRecorder, XRDevice, metaQuest3, metaVRGlasses } from 'iwer'
import { Box3, Box3Helper, Color, Group, Raycaster, Vector2, Vector3 } from 'three'

const MESSAGE = 'tessary-xr'
const PICTURE_WIDTH = 1280
const PICTURE_HEIGHT = 720
const DEVICES = { quest3: metaQuest3, glasses: metaVRGlasses }
const ROOMS = ['living_room', 'meeting_room', 'music_room', 'office_large', 'office_small']
const SESSION_FEATURES = {
  requiredFeatures: ['local-floor'],
  optionalFeatures: ['hand-tracking', 'hit-test', 'plane-detection', 'mesh-detection', 'anchors', 'layers'],
}

const inFrame = window.parent !== window
const loopback = ['localhost', '127.0.0.1', '[::1]'].includes(location.hostname)
const headsetBrowser = /OculusBrowser|Quest|Pico|Wolvic|Android|Mobile/i.test(navigator.userAgent)
const wanted = new URLSearchParams(location.search).get('emulator') !== 'off'

// A frame whose storage the browser refuses gets storage kept in memory, so that
// the page and the emulator run the same as elsewhere.
for (const name of ['localStorage', 'sessionStorage']) {
  try {
    void window[name].length
  } catch {
    const data = new Map()
    const memory = {
      get length() {
        return data.size
      },
      key: (i) => [...data.keys()][i] ?? null,
      getItem: (key) => data.get(String(key)) ?? null,
      setItem: (key, value) => void data.set(String(key), String(value)),
      removeItem: (key) => void data.delete(String(key)),
      clear: () => data.clear(),
    }
    try {
      Object.defineProperty(window, name, { configurable: true, value: memory })
    } catch {
      // left as it is
    }
  }
}

function remembered(key, allowed, fallback) {
  const fromAddress = new URLSearchParams(location.search).get(key)
  if (allowed.includes(fromAddress)) return fromAddress
  try {
    const value = sessionStorage.getItem(key)
    return allowed.includes(value) ? value : fallback
  } catch {
    return fallback
  }
}

function remember(key, value) {
  try {
    sessionStorage.setItem(key, value)
  } catch {
    // the choice then lasts until the page reloads
  }
}

// ---- emulated headset -------------------------------------------------------

const deviceKey = remembered('tessary.preview.device', Object.keys(DEVICES), 'quest3')
let roomKey = remembered('tessary.preview.room', ROOMS, 'living_room')
let device = null

if (wanted && (inFrame || (loopback && !headsetBrowser))) {
  device = new XRDevice(DEVICES[deviceKey])
  device.installRuntime({ forceInstall: true })
  device.installDevUI(DevUI)
  device.installSEM(SyntheticEnvironmentModule)
  device.sem?.loadDefaultEnvironment(roomKey)
}

function setRoom(key) {
  if (!device || !ROOMS.includes(key)) return
  if (key !== roomKey) {
    roomKey = key
    remember('tessary.preview.room', key)
    device.sem?.loadDefaultEnvironment(key)
  }
  post({ op: 'room', room: roomKey })
}

// ---- the page's renderer, scene and camera -----------------------------------

// The last scene drawn by the page's renderer is the live scene. three.js announces
// each renderer it creates on `__THREE_DEVTOOLS__`; each one's render() is wrapped.
const app = { renderer: null, scene: null, camera: null }
const afterRender = new Set()
const outline = new Group()
outline.name = 'tessary-outline'
outline.userData.tessaryIgnore = true
const outlined = { select: [], highlight: [] }

function watchRenderer(renderer) {
  if (!renderer?.isWebGLRenderer || renderer.render.tessaryWrapped) return
  const render = renderer.render
  const wrapped = function (scene, camera) {
    const live = scene?.isScene && !scene.userData.tessaryIgnore
    if (live) {
      app.renderer = this
      app.scene = scene
      app.camera = camera
      updateOutline(scene)
    }
    const result = render.call(this, scene, camera)
    if (live && afterRender.size) {
      const callbacks = [...afterRender]
      afterRender.clear()
      for (const callback of callbacks) callback(this)
    }
    return result
  }
  wrapped.tessaryWrapped = true
  renderer.render = wrapped
}

window.__THREE_DEVTOOLS__ ??= new EventTarget()
window.__THREE_DEVTOOLS__.addEventListener('observe', (event) => watchRenderer(event.detail))

function updateOutline(scene) {
  const targets = [...outlined.select.map((o) => [o, '#3b82f6']), ...outlined.highlight.map((o) => [o, '#f5a524'])]
  if (!targets.length) {
    if (outline.parent) outline.removeFromParent()
    return
  }
  if (outline.parent !== scene) scene.add(outline)
  while (outline.children.length > targets.length) outline.children.pop().dispose?.()
  targets.forEach(([object, color], i) => {
    let helper = outline.children[i]
    if (!helper) {
      helper = new Box3Helper(new Box3(), new Color(color))
      helper.userData.tessaryIgnore = true
      outline.add(helper)
    }
    helper.material.color.set(color)
    helper.box.setFromObject(object)
    helper.visible = !helper.box.isEmpty()
  })
}

function findObject(id) {
  return id && app.scene ? app.scene.getObjectByProperty('uuid', id) : undefined
}

// ---- pictures -----------------------------------------------------------------

/** A JPEG data address of what the page shows next, 1280 × 720; null without a scene. */
function takePicture() {
  const { renderer, scene, camera } = app
  if (!renderer) return Promise.resolve(null)
  return new Promise((resolve) => {
    const done = (r) => {
      clearTimeout(timer)
      resolve(drawPicture(r))
    }
    afterRender.add(done)
    // A page that draws only on demand gets one frame drawn for the picture.
    const timer = setTimeout(() => {
      afterRender.delete(done)
      if (!renderer.xr.isPresenting) renderer.render(scene, camera)
      resolve(drawPicture(renderer))
    }, 500)
  })
}

function drawPicture(renderer) {
  const source = renderer.domElement
  let sx = 0
  let sy = 0
  let sw = source.width
  let sh = source.height
  // In XR the canvas holds one view per eye: keep the first.
  const views = renderer.xr.isPresenting ? renderer.xr.getCamera().cameras : []
  if (views.length > 1 && views[0].viewport) {
    const v = views[0].viewport
    sx = v.x
    sy = source.height - v.y - v.w
    sw = v.z
    sh = v.w
  }
  const out = document.createElement('canvas')
  out.width = PICTURE_WIDTH
  out.height = PICTURE_HEIGHT
  const context = out.getContext('2d')
  context.fillStyle = '#000'
  context.fillRect(0, 0, PICTURE_WIDTH, PICTURE_HEIGHT)
  const scale = Math.max(PICTURE_WIDTH / sw, PICTURE_HEIGHT / sh)
  const w = sw * scale
  const h = sh * scale
  try {
    context.drawImage(source, sx, sy, sw, sh, (PICTURE_WIDTH - w) / 2, (PICTURE_HEIGHT - h) / 2, w, h)
    return out.toDataURL('image/jpeg', 0.9)
  } catch {
    return null
  }
}

// ---- scene hierarchy ------------------------------------------------------------

const worldPosition = new Vector3()

function round(n) {
  return Math.round(n * 1000) / 1000
}

function colorOf(object) {
  const material = object.material
  return material && !Array.isArray(material) && material.color?.isColor ? `#${material.color.getHexString()}` : undefined
}

/** The scene as a flat list; with `pose`, each node also carries its world position and colour. */
function sceneNodes(pose = false) {
  const { scene, renderer } = app
  if (!scene) return []
  const xrCamera = renderer?.xr.getCamera()
  const origin = xrCamera?.parent ?? null
  const nodes = []
  const visit = (object, parent, underOrigin) => {
    if (object.userData.tessaryIgnore) return
    const source = object.userData.tessarySource
    const node = {
      id: object.uuid,
      parent,
      name: object.name || '',
      type: object.type,
      visible: object.visible !== false,
      rig: object === xrCamera || (underOrigin && !source),
    }
    if (source) node.source = source
    if (pose) {
      object.getWorldPosition(worldPosition)
      node.position = [round(worldPosition.x), round(worldPosition.y), round(worldPosition.z)]
      const color = colorOf(object)
      if (color) node.color = color
    }
    nodes.push(node)
    const below = underOrigin || (origin !== null && object === origin)
    for (const child of object.children) visit(child, object.uuid, below)
  }
  visit(scene, null, false)
  return nodes
}

function parseSource(text) {
  const match = /^(.+):(\d+):(\d+)-(\d+):(\d+)$/.exec(text || '')
  return match ? { file: match[1], from: Number(match[2]), to: Number(match[4]) } : null
}

/** The innermost objects written on `line` of `file`. */
function objectsAtLine(file, line) {
  if (!app.scene) return []
  let best = []
  let bestSpan = Infinity
  app.scene.traverse((object) => {
    const source = parseSource(object.userData.tessarySource)
    if (!source || source.file !== file || line < source.from || line > source.to) return
    const span = source.to - source.from
    if (span < bestSpan) {
      best = [object]
      bestSpan = span
    } else if (span === bestSpan) best.push(object)
  })
  return best
}

// Alt+click on the scene picks the object under the pointer and opens its code.
const raycaster = new Raycaster()
const pointer = new Vector2()

function pick(event) {
  const { renderer, scene, camera } = app
  if (!event.altKey || !renderer || event.target !== renderer.domElement) return
  event.preventDefault()
  event.stopImmediatePropagation()
  const rect = renderer.domElement.getBoundingClientRect()
  pointer.set(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1)
  raycaster.setFromCamera(pointer, camera)
  const rig = new Set(sceneNodes().filter((n) => n.rig).map((n) => n.id))
  for (const hit of raycaster.intersectObject(scene, true)) {
    let object = hit.object
    if (rig.has(object.uuid) || !object.visible) continue
    while (object && !object.userData.tessarySource) object = object.parent
    if (!object) continue
    outlined.select = [object]
    post({ op: 'picked', id: object.uuid, source: object.userData.tessarySource })
    return
  }
}

// ---- recording and replay ------------------------------------------------------------

let recording = null

function sessionMode(session) {
  return session.mode ?? (session.environmentBlendMode === 'opaque' ? 'immersive-vr' : 'immersive-ar')
}

function startRecording() {
  const session = app.renderer?.xr.getSession()
  if (!device || !session) throw new Error('Enter AR or VR in the preview first, then record.')
  const recorder = new ActionRecorder(session, app.renderer.xr.getReferenceSpace())
  recording = { recorder, mode: sessionMode(session) }
  const tick = (_time, frame) => {
    if (recording?.recorder !== recorder) return
    recorder.recordFrame(frame)
    session.requestAnimationFrame(tick)
  }
  session.requestAnimationFrame(tick)
}

async function stopRecording() {
  const current = recording
  recording = null
  if (!current) throw new Error('Nothing is being recorded.')
  const data = JSON.parse(JSON.stringify(current.recorder.getRecording()))
  const screenshot = await takePicture()
  post({
    op: 'recording',
    recording: data,
    device: deviceKey,
    frames: data.frames.length,
    mode: current.mode,
    room: roomKey,
    screenshot,
    scene: sceneNodes(true),
  })
}

async function replay(data, options = {}) {
  if (!device) throw new Error('Replays need the emulated headset of the preview.')
  if (!data || !Array.isArray(data.frames) || !data.frames.length) throw new Error('The recording is empty.')
  if (!app.renderer) throw new Error('The scene has not been drawn yet.')
  if (options.room) setRoom(options.room)
  const xr = app.renderer.xr
  if (!xr.getSession()) {
    const session = await navigator.xr.requestSession(options.mode || 'immersive-vr', SESSION_FEATURES)
    await xr.setSession(session)
  }
  const player = device.createActionPlayer(xr.getReferenceSpace(), data)
  player.play()
  const first = data.frames[0]?.[0] ?? 0
  const last = data.frames[data.frames.length - 1]?.[0] ?? 0
  const limit = performance.now() + Math.max(0, last - first) + 10000
  while (player.playing && performance.now() < limit) await new Promise((r) => setTimeout(r, 50))
  player.stop()
  const screenshot = await takePicture()
  post({ op: 'replayed', scene: sceneNodes(true), screenshot })
}

// ---- messages ---------------------------------------------------------------------------

function post(message) {
  if (inFrame) window.parent.postMessage({ type: MESSAGE, ...message }, '*')
}

async function handle(message) {
  switch (message.op) {
    case 'picture':
      post({ op: 'picture', jpeg: (await takePicture()) ?? undefined })
      break
    case 'tree':
      post({ op: 'tree', nodes: sceneNodes() })
      break
    case 'select': {
      const object = findObject(message.id)
      outlined.select = object ? [object] : []
      break
    }
    case 'highlight':
      outlined.highlight = objectsAtLine(message.file, Number(message.line))
      break
    case 'record':
      startRecording()
      break
    case 'stop':
      await stopRecording()
      break
    case 'replay':
      await replay(message.recording, message.options)
      break
    case 'device':
      if (device && DEVICES[message.device] && message.device !== deviceKey) {
        // Another headset means another emulator: load the page again with it.
        remember('tessary.preview.device', message.device)
        const address = new URL(location.href)
        address.searchParams.set('tessary.preview.device', message.device)
        location.replace(address)
      } else if (device) post({ op: 'ready', device: deviceKey })
      break
    case 'room':
      setRoom(message.room)
      break
  }
}

if (inFrame) {
  window.addEventListener('message', (event) => {
    if (event.source !== window.parent) return
    const message = event.data
    if (!message || message.type !== MESSAGE) return
    handle(message).catch((error) => post({ op: 'error', message: String(error?.message || error) }))
  })
  window.addEventListener('pointerdown', pick, { capture: true })
  if (device) {
    const announce = () => {
      post({ op: 'ready', device: deviceKey })
      post({ op: 'room', room: roomKey })
    }
    announce()
    window.addEventListener('load', announce, { once: true })
  }
}
