// What the room shares, known to the page and to the room server alike (plain JavaScript, no imports).
//
// OBJECTS are the things anyone can pick up: their starting place on the table. BOARD_BUTTONS are the
// buttons of the shared board: pressing one counts for everyone.

export const ROOM_PATH = '/room'

export const TABLE_TOP = 0.75 // metres

export const OBJECTS = {
  cube: { position: [-0.3, TABLE_TOP + 0.05, -1.0], quaternion: [0, 0, 0, 1] },
  ball: { position: [0, TABLE_TOP + 0.06, -0.9], quaternion: [0, 0, 0, 1] },
  cone: { position: [0.3, TABLE_TOP + 0.065, -1.0], quaternion: [0, 0, 0, 1] },
}

export const BOARD_BUTTONS = ['red', 'green', 'blue', 'count']

// Colours handed out to people as they join, in turn.
export const PEOPLE_COLORS = ['#3b82f6', '#f97316', '#22c55e', '#e11d48', '#a855f7', '#eab308', '#14b8a6', '#ec4899']

export const MAX_NAME = 32
