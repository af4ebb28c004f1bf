// The arithmetic of dragging a number in the editor with Alt held.

/** Pixels of horizontal drag per step. */
export const PIXELS_PER_STEP = 4;

/** At most one live write of a scrubbed file per this many milliseconds. */
export const LIVE_WRITE_MS = 80;

/** A number literal that can be scrubbed: digits with an optional fraction, such as 12, 1.5 or .5. */
export const SCRUBBABLE = /^(\d+(\.\d*)?|\.\d+)$/;

// A minus after one of these characters (or at the start) is a sign, not a subtraction.
const BEFORE_SIGN = /[([{,=:?!&|+\-*/%<>^~;]$/;
// …and after one of these words, which are never followed by an operator.
const BEFORE_SIGN_WORD = /(?:^|[^\w$.])(?:return|typeof|void|delete|throw|case|in|of|new|yield|await|else|do)$/;

/** Whether a "-" whose line so far is `before` is a sign: what precedes it is no value. */
export function minusIsSign(before: string): boolean {
  const text = before.trimEnd();
  return text === '' || BEFORE_SIGN.test(text) || BEFORE_SIGN_WORD.test(text);
}

function decimalsOf(text: string): number {
  const point = text.indexOf('.');
  return point === -1 ? 0 : text.length - point - 1;
}

/**
 * The text of a number dragged `dx` pixels from where it started: one step per four pixels, a step being
 * one unit of the start's last decimal (one decimal finer with `fine`). A number that may not go negative
 * stops at 0, and a result of minus zero loses its minus.
 */
export function scrubbedText(start: string, dx: number, fine: boolean, mayGoNegative: boolean): string {
  const decimals = decimalsOf(start) + (fine ? 1 : 0);
  const steps = Math.round(dx / PIXELS_PER_STEP);
  let value = Number(start) + steps * 10 ** -decimals;
  if (!mayGoNegative) value = Math.max(0, value);
  const text = value.toFixed(decimals);
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
}

/**
 * Spaces out the live writes of a scrub: a write goes at once when the last one is at least the interval
 * ago, else when the interval since the last one is over; meanwhile further requests join the pending one.
 */
export function liveWriter(write: () => void, intervalMs = LIVE_WRITE_MS, now: () => number = Date.now) {
  let last = Number.NEGATIVE_INFINITY;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const fire = () => {
    timer = undefined;
    last = now();
    write();
  };
  return {
    schedule(): void {
      if (timer !== undefined) return;
      const wait = last + intervalMs - now();
      if (wait <= 0) fire();
      else timer = setTimeout(fire, wait);
    },
    cancel(): void {
      clearTimeout(timer);
      timer = undefined;
    },
  };
}
