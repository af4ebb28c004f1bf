// Splats are drawn by the graphics card; a computer without one (a software renderer such as SwiftShader
// or llvmpipe, as in virtual machines and headless browsers) takes seconds per frame at full size. There
// the world is drawn at reduced resolution with tighter splats, and only when something changed, which keeps
// it usable and leaves the processor free in between.
function detectSoftwareRendering() {
  try {
    const gl = document.createElement('canvas').getContext('webgl2')
    if (!gl) return true
    const info = gl.getExtension('WEBGL_debug_renderer_info')
    const name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER)
    gl.getExtension('WEBGL_lose_context')?.loseContext()
    return /swiftshader|llvmpipe|software|softpipe/i.test(String(name))
  } catch {
    return false
  }
}

export const SOFTWARE_RENDERING = typeof document !== 'undefined' && detectSoftwareRendering()

/** Canvas pixel ratio: the screen's own, or well under half on a software renderer. */
export const PIXEL_RATIO = SOFTWARE_RENDERING ? 0.3 : [1, 2]

/** Options for Spark's renderer. */
export const SPARK_OPTIONS = SOFTWARE_RENDERING ? { maxStdDev: 2, maxPixelRadius: 96 } : {}

/** The canvas draws every frame, or on a software renderer only when something changed. */
export const FRAME_LOOP = SOFTWARE_RENDERING ? 'demand' : 'always'
