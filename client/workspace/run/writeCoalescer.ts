/**
 * Hands file writes on to `deliver`, at most once per `intervalMs`: a write after a quiet spell goes on at
 * once; writes coming faster wait for the end of the interval, and then each file goes on once, with its
 * newest content, in the order the files were first written. A run editing files many times a second so
 * refreshes the page a few times a second, and the content handed on is always the newest.
 */
export class WriteCoalescer {
  readonly #deliver: (path: string, content: string) => void;
  readonly #intervalMs: number;
  #pending = new Map<string, string>();
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(deliver: (path: string, content: string) => void, intervalMs: number) {
    this.#deliver = deliver;
    this.#intervalMs = intervalMs;
  }

  write(path: string, content: string): void {
    if (this.#timer === null) {
      this.#deliver(path, content);
      this.#timer = setTimeout(() => this.#tick(), this.#intervalMs);
      return;
    }
    this.#pending.set(path, content);
  }

  /** Hands on whatever waits, now. */
  flush(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#handOn();
  }

  #tick(): void {
    this.#timer = null;
    if (this.#pending.size === 0) return;
    this.#handOn();
    this.#timer = setTimeout(() => this.#tick(), this.#intervalMs);
  }

  #handOn(): void {
    const batch = this.#pending;
    this.#pending = new Map();
    for (const [path, content] of batch) this.#deliver(path, content);
  }
}
