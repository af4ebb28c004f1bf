import type { RunEvent } from '../../core/agent/api/runTypes';

/**
 * A value folded over a run's events and kept up to date as the events are appended in place: each update
 * reads only the events that came since the last one. `add` returns the value it was given when an event
 * changes nothing, so that the value stays the same object until something changed.
 */
export class EventFold<T> {
  readonly #start: () => T;
  readonly #add: (value: T, entry: RunEvent) => T;
  #events: readonly RunEvent[] | null = null;
  #read = 0;
  #value: T;

  constructor(start: () => T, add: (value: T, entry: RunEvent) => T) {
    this.#start = start;
    this.#add = add;
    this.#value = start();
  }

  /** The value over the first `count` of `events`; another list, or a shorter count, starts over. */
  update(events: readonly RunEvent[], count: number): T {
    if (events !== this.#events || count < this.#read) {
      this.#events = events;
      this.#read = 0;
      this.#value = this.#start();
    }
    for (; this.#read < count; this.#read += 1) this.#value = this.#add(this.#value, events[this.#read] as RunEvent);
    return this.#value;
  }
}

/** The value over the first `count` of `events`, read at once. */
export function foldEvents<T>(events: readonly RunEvent[], count: number, start: () => T, add: (value: T, entry: RunEvent) => T): T {
  let value = start();
  for (let at = 0; at < count; at += 1) value = add(value, events[at] as RunEvent);
  return value;
}
