// One place for the look of every panel. Sizes are in panel pixels: the panels use a pixelSize of
// 1 mm, so fontSize 24 is text 24 mm tall, readable at arm's length, and a 60 px button is 6 cm,
// about the smallest a fingertip hits reliably.
export const PIXEL = 0.001

export const theme = {
  panel: '#141925',
  panelBorder: '#2e3850',
  surface: '#222a3b',
  surfaceHover: '#2d3850',
  text: '#f1f4fa',
  muted: '#9aa6bf',
  accent: '#4c8dff',
  accentActive: '#7aa9ff',
  off: '#3a4254',
  warm: '#ffb45c',
}
