/**
 * Driving native windows of the app (GTK dialogs) with xdotool on the desktop's Xvfb display. There is no window
 * manager, so a window is given the keyboard focus directly (XSetInputFocus) before keys are sent to it.
 */
import { runToEnd } from './processes.ts';
import { waitFor } from './wait.ts';

export async function xdotool(env: NodeJS.ProcessEnv, ...args: string[]): Promise<string> {
  const run = await runToEnd('xdotool', args, { env, timeoutMs: 15_000 });
  if (run.exit.code !== 0) throw new Error(`xdotool ${args.join(' ')} failed (${run.exit.code}): ${run.stderr.trim()}`);
  return run.stdout.trim();
}

/** Ids of the visible windows whose title is exactly `title`. */
export async function windowsTitled(env: NodeJS.ProcessEnv, title: string): Promise<string[]> {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  const run = await runToEnd('xdotool', ['search', '--onlyvisible', '--name', pattern], { env, timeoutMs: 15_000 });
  // search exits 1 when nothing matches
  return run.stdout.split('\n').filter((line) => /^\d+$/.test(line));
}

export function waitForWindow(env: NodeJS.ProcessEnv, title: string, timeoutMs = 20_000): Promise<string> {
  return waitFor(async () => (await windowsTitled(env, title))[0], { what: `a window titled "${title}"`, timeoutMs });
}

export function waitForNoWindow(env: NodeJS.ProcessEnv, title: string, timeoutMs = 20_000): Promise<true> {
  return waitFor(async () => (await windowsTitled(env, title)).length === 0, { what: `the window "${title}" to close`, timeoutMs });
}

/** Gives the window the keyboard focus and sends it keys (xdotool key names, for example ctrl+l, Return). */
export async function pressKeys(env: NodeJS.ProcessEnv, window: string, ...keys: string[]): Promise<void> {
  await xdotool(env, 'windowfocus', '--sync', window);
  await xdotool(env, 'key', '--clearmodifiers', ...keys);
}

/** Types text into the window that has the keyboard focus. */
export async function typeText(env: NodeJS.ProcessEnv, window: string, text: string): Promise<void> {
  await xdotool(env, 'windowfocus', '--sync', window);
  await xdotool(env, 'type', '--clearmodifiers', '--delay', '15', text);
}

/**
 * Presses a key in the window until `done` says it took effect, at most `attempts` times, waiting up to
 * `settleMs` after each press. Returns whether it took effect.
 */
export async function pressUntil(
  env: NodeJS.ProcessEnv,
  window: string,
  key: string,
  done: () => Promise<boolean>,
  { attempts = 3, settleMs = 2_000 } = {},
): Promise<boolean> {
  for (let attempt = 1; attempt <= attempts; attempt++) {
    if (attempt > 1 && !(await windowExists(env, window))) return done();
    await pressKeys(env, window, key);
    if (await waitFor(done, { what: `${key} to take effect`, timeoutMs: settleMs }).catch(() => false)) return true;
  }
  return false;
}

async function windowExists(env: NodeJS.ProcessEnv, window: string): Promise<boolean> {
  const run = await runToEnd('xdotool', ['getwindowname', window], { env, timeoutMs: 15_000 });
  return run.exit.code === 0;
}

/**
 * Picks a file in a GTK file chooser the way a keyboard user does: ctrl+L opens (or selects all of) the location
 * field, the path is typed, Return accepts it. `accepted` tells when the choice has arrived where it should.
 *
 * The field completes names while they are typed, from folder listings it loads in the background; on a busy
 * machine a late completion can garble the typed text, and a Return right after typing can go by unanswered.
 * As a user would, this presses Return again, then types the path again, a few times before giving up.
 */
export async function chooseFile(
  env: NodeJS.ProcessEnv,
  dialogTitle: string,
  path: string,
  accepted: () => Promise<boolean>,
  rounds = 3,
): Promise<{ rounds: number }> {
  const dialog = await waitForWindow(env, dialogTitle);
  for (let round = 1; round <= rounds; round++) {
    await pressKeys(env, dialog, 'ctrl+l');
    await typeText(env, dialog, path);
    if (await pressUntil(env, dialog, 'Return', accepted)) return { rounds: round };
    if (!(await windowExists(env, dialog))) break;
  }
  throw new Error(`the dialog "${dialogTitle}" did not accept ${path} after ${rounds} rounds of typing it`);
}
