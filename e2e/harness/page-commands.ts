/** Page-side helpers for running host commands from a test (passed to AppSession.run). */

export interface Attempt {
  value?: unknown;
  /** The error text the command was rejected with. */
  refused?: string;
}

/**
 * Runs the command in the page and reports its answer or its error text. (Not as `{error}`: webdriverio takes a
 * script result with an `error` member for a failure of the driver.)
 */
export async function attempt(command: string, args?: Record<string, unknown>): Promise<Attempt> {
  try {
    return { value: await window.__TESSARY__.invoke(command, args) };
  } catch (error) {
    return { refused: error instanceof Error ? error.message : `not an Error: ${String(error)}` };
  }
}
