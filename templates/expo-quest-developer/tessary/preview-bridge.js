// Preview bridge, loaded by development builds only (see ../index.js).
//
// Inside the Tessary workspace the page runs in a frame. This module answers the frame messages of type
// `tessary-xr` for a React Native page: the view hierarchy as the scene tree (the elements written in the
// project, as ./babel-plugin.js marks them: React Native's View, Text, Pressable… and the project's own
// components),
// outlining an element, Alt+click to pick an element and open its code, the element of the editor's line,
// and a picture of the page. This app has no XR session, so there is no emulated headset, recording or
// replay.
const MESSAGE = 'tessary-xr'
const PICTURE_WIDTH = 1280
const PICTURE_HEIGHT = 720
const inFrame = typeof window !== 'undefined' && window.parent !== window

// ---- React's fibers ---------------------------------------------------------------------------------

function fiberKey(object, prefix) {
  return object ? Object.keys(object).find((key) => key.startsWith(prefix)) : undefined
}

/** The current fiber tree of the page's React root, or null before React rendered. */
function rootFiber() {
  const container = document.getElementById('root') ?? document.body
  for (const element of [container, ...container.children]) {
    const key = fiberKey(element, '__reactContainer$')
    if (key) return element[key]?.stateNode?.current ?? element[key]
  }
  return null
}

function componentName(type) {
  if (!type || typeof type === 'string') return ''
  if (type.displayName) return type.displayName
  if (typeof type === 'function') return type.name || ''
  if (type.render) return type.render.displayName || type.render.name || '' // forwardRef
  if (type.type) return componentName(type.type) // memo
  return ''
}

// A fiber and its alternate (React keeps two) share one id.
const ids = new WeakMap()
const byId = new Map()
let nextId = 1

function idOf(fiber) {
  let id = ids.get(fiber) ?? (fiber.alternate && ids.get(fiber.alternate))
  if (!id) id = `v${nextId++}`
  ids.set(fiber, id)
  if (fiber.alternate) ids.set(fiber.alternate, id)
  byId.set(id, fiber)
  return id
}

/** The DOM elements a fiber draws: its own host nodes, or the first ones below it. */
function elementsOf(fiber) {
  const out = []
  const visit = (f) => {
    for (let child = f; child; child = child.sibling) {
      if (child.stateNode instanceof Element) out.push(child.stateNode)
      else if (child.child) visit(child.child)
    }
  }
  if (fiber.stateNode instanceof Element) return [fiber.stateNode]
  if (fiber.child) visit(fiber.child)
  return out
}

function isVisible(elements) {
  return elements.some((element) => {
    const style = getComputedStyle(element)
    return style.visibility !== 'hidden' && style.display !== 'none' && element.getClientRects().length > 0
  })
}

function labelOf(props) {
  const label =
    props.testID || props['aria-label'] || props.accessibilityLabel || props.nativeID || props.title || props.label
  if (label) return String(label)
  const text = typeof props.children === 'string' || typeof props.children === 'number' ? props.children : ''
  return String(text).slice(0, 60)
}

/**
 * The view hierarchy as a flat list of scene nodes: the elements written in the project. A component hands
 * its props (the mark among them) to the components it is made of; those are the same element, not another.
 */
function viewNodes() {
  const root = rootFiber()
  const nodes = []
  if (!root) return nodes
  byId.clear()
  const visit = (fiber, parent, parentSource) => {
    for (let f = fiber; f; f = f.sibling) {
      const props = f.memoizedProps ?? {}
      const source = typeof props.__tessarySource === 'string' ? props.__tessarySource : undefined
      let below = parent
      let belowSource = parentSource
      if (source && source !== parentSource) {
        const id = idOf(f)
        nodes.push({
          id,
          parent,
          name: labelOf(props),
          type: componentName(f.type) || 'Component',
          source,
          visible: isVisible(elementsOf(f)),
          rig: false,
        })
        below = id
        belowSource = source
      }
      if (f.child) visit(f.child, below, belowSource)
    }
  }
  visit(root.child, null, undefined)
  return nodes
}

function parseSource(text) {
  const match = /^(.+):(\d+):(\d+)-(\d+):(\d+)$/.exec(text || '')
  return match ? { file: match[1], from: Number(match[2]), to: Number(match[4]) } : null
}

/** The innermost elements written on `line` of `file`. */
function fibersAtLine(file, line) {
  viewNodes()
  let best = []
  let bestSpan = Infinity
  for (const fiber of byId.values()) {
    const source = parseSource(fiber.memoizedProps?.__tessarySource)
    if (!source || source.file !== file || line < source.from || line > source.to) continue
    const span = source.to - source.from
    if (span < bestSpan) {
      best = [fiber]
      bestSpan = span
    } else if (span === bestSpan) best.push(fiber)
  }
  return best
}

// ---- outlines -------------------------------------------------------------------------------------------

const outlined = { select: [], highlight: [] }
const boxes = []
let drawing = false

function drawOutlines() {
  const targets = [
    ...outlined.select.map((f) => [f, '#3b82f6']),
    ...outlined.highlight.map((f) => [f, '#f5a524']),
  ].flatMap(([fiber, color]) => elementsOf(fiber).map((element) => [element, color]))
  while (boxes.length > targets.length) boxes.pop().remove()
  targets.forEach(([element, color], i) => {
    let box = boxes[i]
    if (!box) {
      box = document.createElement('div')
      box.style.cssText = 'position:fixed;pointer-events:none;z-index:2147483647;border-radius:4px;box-sizing:border-box'
      document.body.appendChild(box)
      boxes.push(box)
    }
    const r = element.getBoundingClientRect()
    Object.assign(box.style, {
      left: `${r.left - 2}px`,
      top: `${r.top - 2}px`,
      width: `${r.width + 4}px`,
      height: `${r.height + 4}px`,
      border: `3px solid ${color}`,
    })
  })
  drawing = targets.length > 0
  if (drawing) requestAnimationFrame(drawOutlines)
}

function outline(kind, fibers) {
  outlined[kind] = fibers
  if (!drawing) drawOutlines()
}

// Alt+click picks the element under the pointer and opens its code.
function pick(event) {
  if (!event.altKey) return
  let fiber
  for (let element = event.target; element && !fiber; element = element.parentElement) {
    const key = fiberKey(element, '__reactFiber$')
    if (key) fiber = element[key]
  }
  while (fiber && typeof fiber.memoizedProps?.__tessarySource !== 'string') fiber = fiber.return
  if (!fiber) return
  event.preventDefault()
  event.stopImmediatePropagation()
  const id = idOf(fiber)
  outline('select', [fiber])
  post({ op: 'picked', id, source: fiber.memoizedProps.__tessarySource })
}

// ---- pictures -------------------------------------------------------------------------------------------

// A browser cannot photograph its own page, so the picture is drawn from what the page is made of: the boxes
// react-native-web makes (backgrounds, rounded corners, borders), their text, pictures and text fields. It
// stands for the page the way a sketch does; shadows, gradients and transforms are left out.

const transparent = (colour) => !colour || colour === 'transparent' || /rgba\(.*,\s*0\)$/.test(colour)

function box(context, r, radius) {
  context.beginPath()
  if (context.roundRect) context.roundRect(r.left, r.top, r.width, r.height, Math.min(radius, r.width / 2, r.height / 2))
  else context.rect(r.left, r.top, r.width, r.height)
}

/** Draws a text node into the lines the browser laid it out in. */
function drawText(context, node, style) {
  const text = node.textContent.replace(/\s+/g, ' ').trim()
  if (!text) return
  const range = document.createRange()
  range.selectNodeContents(node)
  const lines = [...range.getClientRects()].filter((r) => r.width > 0)
  context.font = style.font || `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`
  context.fillStyle = style.color
  context.textBaseline = 'middle'
  const words = text.split(' ')
  lines.forEach((line, i) => {
    let part = ''
    if (i === lines.length - 1) part = words.join(' ')
    else {
      while (words.length && context.measureText(part ? `${part} ${words[0]}` : words[0]).width <= line.width + 1)
        part = part ? `${part} ${words.shift()}` : words.shift()
      if (!part && words.length) part = words.shift()
    }
    context.fillText(part, line.left, line.top + line.height / 2)
  })
}

function drawElement(context, element, alpha) {
  const style = getComputedStyle(element)
  if (style.display === 'none') return
  const opacity = alpha * Number(style.opacity || 1)
  if (opacity <= 0.01) return
  const r = element.getBoundingClientRect()
  const shown = style.visibility !== 'hidden'
  context.save()
  context.globalAlpha = opacity
  const radius = parseFloat(style.borderTopLeftRadius) || 0
  if (shown && r.width > 0 && r.height > 0) {
    if (!transparent(style.backgroundColor)) {
      context.fillStyle = style.backgroundColor
      box(context, r, radius)
      context.fill()
    }
    const border = parseFloat(style.borderTopWidth) || 0
    if (border > 0 && style.borderTopStyle !== 'none' && !transparent(style.borderTopColor)) {
      context.strokeStyle = style.borderTopColor
      context.lineWidth = border
      box(context, { left: r.left + border / 2, top: r.top + border / 2, width: r.width - border, height: r.height - border }, radius)
      context.stroke()
    }
    if (element instanceof HTMLImageElement && element.complete) {
      try {
        context.drawImage(element, r.left, r.top, r.width, r.height)
      } catch {
        // a picture from elsewhere is left out
      }
    }
    if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) {
      const text = element.value || element.placeholder
      if (text) {
        context.font = style.font
        context.fillStyle = style.color
        context.globalAlpha = opacity * (element.value ? 1 : 0.6)
        context.textBaseline = 'middle'
        context.fillText(text, r.left + (parseFloat(style.paddingLeft) || 0), r.top + r.height / 2)
      }
    }
  }
  if (style.overflow !== 'visible' && r.width > 0 && r.height > 0) {
    box(context, r, radius)
    context.clip()
  }
  for (const child of element.childNodes) {
    if (child.nodeType === Node.TEXT_NODE && shown) {
      context.globalAlpha = opacity
      drawText(context, child, style)
    } else if (child.nodeType === Node.ELEMENT_NODE && !boxes.includes(child)) drawElement(context, child, opacity)
  }
  context.restore()
}

/** A JPEG data address of the page, 1280 × 720; null when it cannot be drawn. */
function takePicture() {
  const canvas = document.createElement('canvas')
  canvas.width = PICTURE_WIDTH
  canvas.height = PICTURE_HEIGHT
  const context = canvas.getContext('2d')
  const body = getComputedStyle(document.body)
  context.fillStyle = transparent(body.backgroundColor) ? '#ffffff' : body.backgroundColor
  context.fillRect(0, 0, PICTURE_WIDTH, PICTURE_HEIGHT)
  const scale = Math.min(PICTURE_WIDTH / window.innerWidth, PICTURE_HEIGHT / window.innerHeight)
  context.translate((PICTURE_WIDTH - window.innerWidth * scale) / 2, (PICTURE_HEIGHT - window.innerHeight * scale) / 2)
  context.scale(scale, scale)
  try {
    drawElement(context, document.body, 1)
    return canvas.toDataURL('image/jpeg', 0.9)
  } catch {
    return null
  }
}

// ---- messages -------------------------------------------------------------------------------------------

function post(message) {
  if (inFrame) window.parent.postMessage({ type: MESSAGE, ...message }, '*')
}

function handle(message) {
  switch (message.op) {
    case 'picture':
      post({ op: 'picture', jpeg: takePicture() ?? undefined })
      break
    case 'tree':
      post({ op: 'tree', nodes: viewNodes() })
      break
    case 'select': {
      viewNodes()
      const fiber = byId.get(message.id)
      outline('select', fiber ? [fiber] : [])
      break
    }
    case 'highlight':
      outline('highlight', fibersAtLine(message.file, Number(message.line)))
      break
    case 'record':
    case 'stop':
    case 'replay':
      post({ op: 'error', message: 'This app is a flat page: it has no XR play-throughs to record or replay.' })
      break
  }
}

if (inFrame) {
  window.addEventListener('message', (event) => {
    if (event.source !== window.parent) return
    const message = event.data
    if (!message || message.type !== MESSAGE) return
    try {
      handle(message)
    } catch (error) {
      post({ op: 'error', message: String(error?.message || error) })
    }
  })
  window.addEventListener('pointerdown', pick, { capture: true })
}
