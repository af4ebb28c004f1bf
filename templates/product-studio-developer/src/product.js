// What the person can choose. The product component reads only these tables, so a new colour or
// finish is one more entry here and appears on the picker by itself.

export const PRODUCT = {
  name: 'Aria headphones',
  // Measured across the ear cups and from the top of the band to the bottom of the cups, in metres.
  size: { width: 0.19, height: 0.21, depth: 0.09 },
}

export const COLOURS = [
  { id: 'graphite', label: 'Graphite', body: '#2c2f36', accent: '#c9ccd3' },
  { id: 'sand', label: 'Sand', body: '#d8c8ad', accent: '#8a6a45' },
  { id: 'sage', label: 'Sage', body: '#8fa58b', accent: '#e9efe6' },
  { id: 'coral', label: 'Coral', body: '#e56b5a', accent: '#fbe3dc' },
]

// A finish is a set of material properties for the body of the product; the cushions stay soft.
export const FINISHES = [
  { id: 'matte', label: 'Matte', roughness: 0.85, metalness: 0 },
  { id: 'gloss', label: 'Gloss', roughness: 0.2, metalness: 0 },
  { id: 'metal', label: 'Metal', roughness: 0.35, metalness: 0.6 },
]
