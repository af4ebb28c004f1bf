// XR play-through fixtures: the file a recording is saved as, and how a saved one is read back for a replay.
// The agent service replays the same files after its own changes, so the document's fields and their order
// are a stored format shared with it.

import type { FromFrame, SceneNode } from './frameMessages';

export const FIXTURE_FOLDER = 'tests/xr/';
export const FIXTURE_SUFFIX = '.xrrec.json';

/** The emulated headsets: the key the frame uses, the menu's label, the device name stored in fixtures. */
export const DEVICES = [
  { key: 'quest3', label: 'Quest 3', deviceName: 'metaQuest3' },
  { key: 'glasses', label: 'Meta VR Glasses', deviceName: 'metaVRGlasses' },
] as const;

/** The synthetic rooms, in menu order. */
export const ROOMS = ['living_room', 'meeting_room', 'music_room', 'office_large', 'office_small'] as const;

/** A room's menu label: its first underscore read as a blank. */
export function roomLabel(room: string): string {
  return room.replace('_', ' ');
}

type Recorded = Extract<FromFrame, { op: 'recording' }>;

/** The saved form of a recording; the keys are written in this order. */
export interface FixtureDocument {
  readonly format: 'tessary.xrrec';
  readonly version: 1;
  readonly device: string;
  readonly recordedAt: string;
  readonly frames: number | null;
  readonly mode: string | null;
  readonly room: string | null;
  readonly golden: string | null;
  readonly scene: readonly SceneNode[] | null;
  readonly iwer: unknown;
}

/** The fixture document of a finished recording, saved at `now`. */
export function fixtureDocument(message: Recorded, now: Date): FixtureDocument {
  const device = DEVICES.find((entry) => entry.key === message.device)?.deviceName ?? 'metaQuest3';
  return {
    format: 'tessary.xrrec',
    version: 1,
    device,
    recordedAt: now.toISOString(),
    frames: message.frames ?? null,
    mode: message.mode ?? null,
    room: message.room ?? null,
    golden: message.screenshot ?? null,
    scene: message.scene ?? null,
    iwer: message.recording,
  };
}

/** Where a fixture saved at `now` goes: the UTC time with `:` and `.` made file-name safe. */
export function fixturePath(now: Date): string {
  return `${FIXTURE_FOLDER}${now.toISOString().replace(/[:.]/g, '-')}${FIXTURE_SUFFIX}`;
}

/** The recorder's line after a fixture was saved. */
export function savedStatus(path: string, fixture: FixtureDocument): string {
  const frames = fixture.frames === null ? '?' : String(fixture.frames);
  const golden = fixture.golden === null ? '' : ', golden image';
  const scene = fixture.scene === null ? '' : `, ${fixture.scene.length} scene objects`;
  return `saved ${path} (${frames} frames${golden}${scene})`;
}

/** The fixtures among the project's files, as the fixture menu lists them (without the folder). */
export function fixtureEntries(files: readonly string[] | undefined): string[] {
  return (files ?? [])
    .filter((path) => path.startsWith(FIXTURE_FOLDER) && path.endsWith(FIXTURE_SUFFIX))
    .map((path) => path.slice(FIXTURE_FOLDER.length));
}

/** A fixture ready to replay: the recording, how to replay it, and what its end should look like. */
export interface ReplayPlan {
  readonly recording: unknown;
  readonly options: { mode?: string; room?: string };
  readonly golden: string | null;
  readonly scene: readonly SceneNode[] | null;
}

/**
 * Reads a fixture file's text. A document without `iwer` is a bare recording of the emulator, with nothing
 * to compare against. Returns the text for the status line when there is nothing to replay.
 */
export function readFixture(name: string, content: string): ReplayPlan | { readonly refused: string } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(content);
  } catch {
    return { refused: `${name} is not a fixture (it is not JSON).` };
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    return { refused: `${name} is not a fixture.` };
  }
  const document = parsed as Record<string, unknown>;
  const bare = !('iwer' in document);
  const recording = bare ? document : document.iwer;
  const frames = typeof recording === 'object' && recording !== null ? (recording as { frames?: unknown }).frames : null;
  if (!Array.isArray(frames) || frames.length === 0) {
    const advice = 'Delete the file, or record it again after entering AR/VR.';
    return { refused: `${name} is an empty recording (nothing was captured). ${advice}` };
  }
  const options: { mode?: string; room?: string } = {};
  if (!bare && typeof document.mode === 'string') options.mode = document.mode;
  if (!bare && typeof document.room === 'string') options.room = document.room;
  return {
    recording,
    options,
    golden: !bare && typeof document.golden === 'string' ? document.golden : null,
    scene: !bare && Array.isArray(document.scene) ? (document.scene as SceneNode[]) : null,
  };
}
