/** Told about every successful agent write: the method, the path and the request body parsed as JSON. */
export type SuccessNoticeListener = (method: string, path: string, body: unknown) => void;

let listener: SuccessNoticeListener | null = null;

/**
 * The one replaceable listener of successful agent writes. It does nothing until someone sets it
 * (analytics does when it starts); setting it again replaces the earlier listener, null removes it.
 */
export const successNotice = {
  set(next: SuccessNoticeListener | null): void {
    listener = next;
  },

  /**
   * Tells the listener about a successful write. The body is parsed when it is text, else the listener
   * gets undefined. Any failure here, in parsing or in the listener, is swallowed: a notice never
   * changes the outcome of the request.
   */
  notify(method: string, path: string, body: BodyInit | null | undefined): void {
    try {
      const current = listener;
      if (current === null) return;
      const parsed: unknown = typeof body === 'string' ? JSON.parse(body) : undefined;
      const result: unknown = current(method, path, parsed);
      if (result instanceof Promise) result.catch(() => undefined);
    } catch {
      // Deliberately ignored, see above.
    }
  },
};
