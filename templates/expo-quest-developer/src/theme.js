// One place for sizes and colours. Targets are large because on a headset people aim with a controller
// ray, a hand's pinch or their eyes: TARGET is the smallest side of anything that can be pressed.
export const TARGET = 64
export const GAP = 16
export const RADIUS = 20

export const FONT = {
  title: 36,
  body: 24,
  small: 18,
}

export const COLORS = {
  background: '#0f172a',
  panel: '#1e293b',
  raised: '#334155',
  row: '#0f172a',
  text: '#f8fafc',
  muted: '#94a3b8',
  accent: '#38bdf8',
  accentText: '#0f172a',
  done: '#4ade80',
  danger: '#f87171',
}

// Wider than this, the app shows its screens side by side instead of behind tabs.
export const WIDE = 900
