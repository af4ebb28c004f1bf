// The templates this client offers, keyed by the identifier the agent service also knows. Project creation
// sends the identifier and a project record reports it back. Identifiers, labels and their order come from
// templates/catalogue.json, the list the agent service is built from too; what only the screens show is here.
import catalogue from '../../../templates/catalogue.json';

/** Whether a project is a web project previewed in the window or a native engine project. */
export type TemplateKind = 'web' | 'unity' | 'unreal' | 'visionos';

export interface TemplateRecord {
  readonly label: string;
  readonly kind: TemplateKind;
  /** One sentence shown under the template picker. */
  readonly tagline: string;
  /** Things to ask for first, as the user would write them. */
  readonly ideas: readonly string[];
}

type TemplateDisplay = Omit<TemplateRecord, 'label'>;

const DISPLAY: Readonly<Record<string, TemplateDisplay>> = {
  'react-xr-developer': {
    kind: 'web',
    tagline:
      'A small working scene for VR and AR: things to pick up and throw, buttons, readable text, physics and sound. The starting point for anything.',
    ideas: [
      'Turn the bench into a marble run: ramps and funnels I can move, and a ball that rolls through them.',
      'Add a second basket that is further away and worth three points, and show the score on the board.',
      'Replace the shapes with building blocks in five colours that I can stack into a tower.',
      'Make it a small shop counter: three products on the bench, and a label that names the one I pick up.',
    ],
  },
  'splat-world-developer': {
    kind: 'web',
    tagline:
      'Stand inside a photorealistic generated place at real scale, look around, teleport, and add your own things to it.',
    ideas: [
      'Put a wooden table in the middle of the room with a lamp on it that I can switch on and off.',
      'Add three glowing teleport spots and let me jump between them with the trigger.',
      'Place a life-size statue by the window and a sign next to it that tells its story.',
      'Let me drop a picnic blanket anywhere on the floor and set four cups on it.',
      'Make the place change from day to evening when I press a button on my wrist.',
    ],
  },
  'world-explorer-developer': {
    kind: 'web',
    tagline:
      'Walk through a generated place as if it were solid: floors hold you, walls and furniture stop you, with info points and a guided tour.',
    ideas: [
      'Add five info points around the room that open a short card when I look at them.',
      'Make a guided tour that walks me from the door to the window in four stops with a voice at each.',
      'Let me climb the stairs and stop me at the railing instead of letting me fall through.',
      'Put a small map on my left hand that shows where I am and where the info points are.',
      'Hide three golden keys behind the furniture and tell me how many I have found.',
    ],
  },
  'world-game-developer': {
    kind: 'web',
    tagline:
      'A game inside a generated place: throw balls that bounce off the real room, knock mugs off the bar, ring the targets, keep score.',
    ideas: [
      'Make the targets swing from side to side and add a golden mug that is worth 10 points.',
      'Give me a 60-second round with a countdown on the wall and a best score that stays.',
      'Let the balls break the bottles on the shelf into pieces, with a sound for each one.',
      'Add a second player who throws from the other end of the bar, and show both scores.',
      'Make every fifth throw a heavy bowling ball that knocks over everything it touches.',
    ],
  },
  'scanned-room-developer': {
    kind: 'web',
    tagline:
      'Start inside a 3D capture of a real room, where what you add sits on the real floor, walls and furniture at real scale.',
    ideas: [
      'Put a plant on the real windowsill and a painting on the wall above the sofa.',
      'Let me measure the room: two points I place with the trigger and the distance between them in metres.',
      'Add a cat that walks along the floor and jumps onto the real chair.',
      'Let me try three rugs of different colours under the table and switch between them.',
      'Make the lights of the room dim when I clap twice and come back when I clap again.',
    ],
  },
  'product-studio-developer': {
    kind: 'web',
    tagline:
      'Show one product in a photo studio, let people choose its colours and materials, and place it at real size in VR or in their own room.',
    ideas: [
      'Show a sneaker on a turning stand and let me pick its sole from four colours.',
      'Add buttons for leather, canvas and suede, and change the material when I press one.',
      'Let me place the armchair on my real floor and walk around it at real size.',
      'Show the price under the product and update it when I choose the premium finish.',
      'Add a light switch with three studio lights: soft, bright and warm.',
    ],
  },
  'xr-game-developer': {
    kind: 'web',
    tagline:
      'A physics play space for VR games: grab, throw, hit and score, with a scoreboard, sounds and a can-knockdown game to start from.',
    ideas: [
      'Stack the cans into a pyramid of ten and give me three balls to knock them all down.',
      'Add a table tennis bat and a ball machine that serves a ball every two seconds.',
      'Put targets on the far wall that light up one at a time and give 5 points when I hit the lit one.',
      'Let me swing a sword at melons that fly towards me, and count the ones I cut.',
      'Add a hoop that moves up and down and shows a cheer on the scoreboard when I score.',
    ],
  },
  'spatial-ui-developer': {
    kind: 'web',
    tagline:
      'Panels, buttons and sliders you pinch and poke with your bare hands, ready to become a dashboard, an instrument or a tool.',
    ideas: [
      'Make a piano of twelve keys that I poke with my fingers, each with its own note.',
      'Build a weather panel with three cities I can switch between with a pinch.',
      'Add a slider that changes the size of the cube from a hand to a room.',
      'Put a timer on my wrist that I start and stop by tapping it with the other hand.',
      'Let me grab the panel by its top bar and pin it anywhere in the room.',
    ],
  },
  'crossplatform-developer': {
    kind: 'web',
    tagline:
      'One app for every headset, pair of glasses, phone and computer: a product shown in your own room where the device has passthrough, in a photographed room where it does not.',
    ideas: [
      'Show a coffee machine that I can place on my kitchen counter, and on a phone let me drag it with one finger.',
      'Add a button that switches between three colours and works with a tap, a pinch or a mouse click.',
      'Let the lamp cast a soft shadow on my real table and on the table of the photographed room.',
      'Show a short label with the size of the product in centimetres next to it.',
      'Add an "Open in your room" button that appears only on devices that can see the room.',
    ],
  },
  'expo-quest-developer': {
    kind: 'web',
    tagline:
      'A flat app that opens as a floating panel on Meta Quest, Meta VR Glasses and Android XR, and as a web page everywhere else: big targets, a layout that fits a window, built with Expo.',
    ideas: [
      'Make a shopping list with big checkboxes and a button that clears the items I bought.',
      'Build a workout timer with three exercises, 40 seconds each, and a rest of 20 seconds between them.',
      'Show a photo gallery of twelve pictures in a grid that opens one large when I tap it.',
      'Add a notes screen where I can write, pin and delete short notes.',
      'Make a recipe card with the steps one at a time and big next and back buttons.',
    ],
  },
  'multiuser-developer': {
    kind: 'web',
    tagline:
      'A room several people open at once: everyone sees each other, picks up the same objects and presses the same board.',
    ideas: [
      'Give everyone a name tag above their head and a different colour for their hands.',
      'Put a chess board on the table that two people can play on, each from their own side.',
      'Add a whiteboard where everyone can draw with a marker, and a button that wipes it for all.',
      'Let us pass a ball around and count how many times it was caught without falling.',
      'Add a big red button that starts a 30-second countdown everyone sees at the same moment.',
    ],
  },
  'unity-androidxr-developer': {
    kind: 'unity',
    tagline:
      'A native Unity project for Android XR headsets and glasses (Samsung Galaxy XR, XREAL Project Aura and others): passthrough, real surfaces, hands and gaze, built as an Android app you install on the device.',
    ideas: [
      'Place a small robot on my real desk that follows my gaze and waves when I look at it.',
      'Let me pinch to drop coloured balls that bounce on my real floor and roll under the table.',
      'Put a clock on the nearest wall that shows the time in three cities.',
      'Add a plant pot on the table that grows a new leaf every time I tap it.',
      'Make a menu that opens on my palm with three buttons: reset, sound on and sound off.',
    ],
  },
  'unity-quest-developer': {
    kind: 'unity',
    tagline:
      'A native Unity project for Meta Quest and Meta VR Glasses: mixed reality out of the box, with passthrough, real surfaces, hands, gaze and controllers, built as an Android app you install on the headset.',
    ideas: [
      'Let me shoot foam darts with the right controller at targets that appear on my real walls.',
      'Put a dog on the floor that fetches the ball I throw and brings it back to my feet.',
      'Open a window in my real wall that looks out onto a beach with moving waves.',
      'Add a tower of twenty blocks on my table that I can pull apart with my hands.',
      'Make the couch a spaceship seat: a control panel in front of it with five switches that light up.',
    ],
  },
  'unity-xreal-developer': {
    kind: 'unity',
    tagline:
      'A native Unity project for XREAL glasses: Project Aura through Android XR out of the box, XREAL One and Air through the XREAL SDK you add; hands, gaze and the real room, built as an Android app.',
    ideas: [
      'Show a floating cooking timer above my stove that I start by looking at it and pinching.',
      'Pin three sticky notes to my real wall and let me move them with my hand.',
      'Place a small solar system on the table where each planet names itself when I look at it.',
      'Add a compass at the edge of my view that points to the door of the room.',
      'Show a recipe card next to me with the next step when I say the word next.',
    ],
  },
  'unreal-xr-developer': {
    kind: 'unreal',
    tagline:
      'An Unreal Engine 5 project for OpenXR headsets whose level is a Python script: scanned furniture and props at real size, daylight that bounces, things to grab and switch, Blueprints the agent writes.',
    ideas: [
      'Furnish the living room with a sofa, a low table and two armchairs, and a lamp I can switch on.',
      'Make the sun move from morning to sunset over two minutes and let the light fill the room.',
      'Add a record player on the shelf that plays music when I put the needle on the record.',
      'Let me open the kitchen drawers and take out the cups, plates and a kettle.',
      'Put a fireplace in the corner with a fire that grows when I add a log.',
    ],
  },
  'visionos-developer': {
    kind: 'visionos',
    tagline:
      'A native Apple Vision Pro app: a window with controls and an immersive space around the person, built and run in the visionOS Simulator by your own Xcode.',
    ideas: [
      'Show a window with a list of five planets and open the one I pick as a globe I can turn.',
      'Add an immersive space with falling snow and a button in the window that stops it.',
      'Let me place a small bonsai tree on my table and tap it to see its name and age.',
      'Make a breathing exercise: a sphere that grows for four seconds and shrinks for six.',
      'Put a slider in the window that changes the time of day in the immersive space.',
    ],
  },
};

/** A listed template whose screen text is not written yet is still offered, as a web project. */
const PLAIN: TemplateDisplay = { kind: 'web', tagline: '', ideas: [] };

const CATALOGUE: ReadonlyMap<string, TemplateRecord> = new Map(
  catalogue.templates.map(({ id, label }): [string, TemplateRecord] => {
    // Object.hasOwn: an identifier such as "constructor" must not find Object.prototype's members.
    const display = Object.hasOwn(DISPLAY, id) ? DISPLAY[id]! : PLAIN;
    return [id, { label, ...display }];
  }),
);

const IDS: readonly string[] = [...CATALOGUE.keys()];

export const templateCatalogue = {
  /** Every identifier in the order the picker lists them; the first is the default choice. */
  ids(): readonly string[] {
    return IDS;
  },

  isKnownTemplate(identifier: string | null | undefined): boolean {
    return identifier !== null && identifier !== undefined && CATALOGUE.has(identifier);
  },

  /** The record of a known template; undefined for one this client does not carry. */
  lookup(identifier: string): TemplateRecord | undefined {
    return CATALOGUE.get(identifier);
  },

  /** Native engine projects are everything but web projects. */
  isNativeKind(kind: TemplateKind): boolean {
    return kind !== 'web';
  },
};

/** The picker's initial choice. */
export const DEFAULT_TEMPLATE = IDS[0]!;
