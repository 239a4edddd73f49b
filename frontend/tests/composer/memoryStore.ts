import type { KeyValueStore } from "../../src/storage/local";

/** A local storage in memory whose writes can be made to fail. */
export class MemoryStore implements KeyValueStore {
  data = new Map<string, string>();
  failWrite: ((key: string, value: string) => boolean) | null = null;
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    if (this.failWrite?.(k, v)) throw new DOMException("quota", "QuotaExceededError");
    this.data.set(k, v);
  }
  removeItem(k: string) {
    this.data.delete(k);
  }
}

export function counter(prefix: string) {
  let n = 0;
  return () => `${prefix}${++n}`;
}
