/**
 * A list that is only ever appended to, shared between the snapshots that hold it: each holder sees exactly
 * the items it was made with, while appending to the newest one costs no copy. Two holders share one array
 * of items; appending to a holder that is not the newest (its array has grown past it) copies its part first,
 * so an older snapshot never sees a later item. `toArray` gives a plain array of the holder's items, made once.
 */
export class AppendLog<T> {
  static empty<T>(): AppendLog<T> {
    return new AppendLog<T>([], 0);
  }

  static of<T>(items: readonly T[]): AppendLog<T> {
    return new AppendLog([...items], items.length);
  }

  readonly #items: T[];
  readonly length: number;
  #array: readonly T[] | null = null;

  private constructor(items: T[], length: number) {
    this.#items = items;
    this.length = length;
  }

  /** The item at `index`; a negative index counts from the end. */
  at(index: number): T | undefined {
    const at = index < 0 ? this.length + index : index;
    return at >= 0 && at < this.length ? this.#items[at] : undefined;
  }

  append(item: T): AppendLog<T> {
    const items = this.#items.length === this.length ? this.#items : this.#items.slice(0, this.length);
    items.push(item);
    return new AppendLog(items, this.length + 1);
  }

  toArray(): readonly T[] {
    this.#array ??= this.#items.slice(0, this.length);
    return this.#array;
  }
}
