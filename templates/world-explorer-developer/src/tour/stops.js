// The info points and the guided tour's stops, in tour order. Positions are fractions of the room's size
// (x across, z along, 0 = the middle, ±0.5 = a wall), so the tour fits whatever world is in use; each is
// moved to the nearest free spot on the floor when the world loads. `look` is where you face on arrival
// (radians about y; 0 looks towards -z, the far wall).
export const STOPS = [
  {
    name: 'info-entrance',
    at: [0, 0.32],
    look: 0,
    title: 'The entrance',
    text: 'You are standing where visitors come in. Walk with W A S D, or the left stick on a headset.',
  },
  {
    name: 'info-windows',
    at: [-0.3, 0.05],
    look: Math.PI / 2,
    title: 'By the windows',
    text: 'Daylight comes in from this side of the room and lights the floor and the furniture.',
  },
  {
    name: 'info-middle',
    at: [0.15, -0.15],
    look: -Math.PI / 4,
    title: 'The heart of the room',
    text: 'Walls and furniture are solid here: try walking into them.',
  },
  {
    name: 'info-far-wall',
    at: [0, -0.3],
    look: Math.PI,
    title: 'The far wall',
    text: 'From here you see the whole room back to the entrance. That is the end of the tour.',
  },
]
