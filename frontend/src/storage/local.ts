// Lenient access to the webview's local storage: a read that fails or
// finds nothing gives null, a write that throws (quota, private mode) is
// ignored, so the in-memory state of the screens always stays usable.

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The page's local storage, or null where there is none (tests, locked-down pages). */
export function pageStore(): KeyValueStore | null {
  try {
    const s = (globalThis as { localStorage?: KeyValueStore }).localStorage;
    return s ?? null;
  } catch {
    return null;
  }
}

export function readText(key: string, store: KeyValueStore | null = pageStore()): string | null {
  if (!store) return null;
  try {
    const v = store.getItem(key);
    return typeof v === "string" ? v : null;
  } catch {
    return null;
  }
}

/** Writes `value`; false when the write failed (and was ignored). */
export function writeText(
  key: string,
  value: string,
  store: KeyValueStore | null = pageStore(),
): boolean {
  if (!store) return false;
  try {
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string, store: KeyValueStore | null = pageStore()): boolean {
  if (!store) return false;
  try {
    store.removeItem(key);
    return true;
  } catch {
    return false;
  }
}

/** The parsed JSON under `key`, or undefined when missing or unreadable. */
export function readJson(key: string, store: KeyValueStore | null = pageStore()): unknown {
  const text = readText(key, store);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeJson(
  key: string,
  value: unknown,
  store: KeyValueStore | null = pageStore(),
): boolean {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  return writeText(key, text, store);
}

// Small shape helpers shared by the key readers.
export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
export const isText = (v: unknown): v is string => typeof v === "string";
export const isNonEmptyText = (v: unknown): v is string => typeof v === "string" && v.length > 0;
export const isFiniteNumber = (v: unknown): v is number =>
  typeof v === "number" && Number.isFinite(v);
export function oneOf<T extends string>(v: unknown, allowed: readonly T[], fallback: T): T {
  return typeof v === "string" && (allowed as readonly string[]).includes(v) ? (v as T) : fallback;
}
/** The last `n` items. */
export const lastN = <T>(items: T[], n: number): T[] =>
  items.length > n ? items.slice(items.length - n) : items;
