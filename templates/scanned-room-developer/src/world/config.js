// The world this app stands in: a folder of public/worlds/ holding world.json and the splat it names.
// This is the one place to change to switch worlds.
export const WORLD_NAME = 'scanned-office'
