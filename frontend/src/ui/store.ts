// A minimal observable store for state that lives outside components, and
// the hook that lets a component follow it.
import { useEffect, useRef, useState } from "preact/hooks";

/** What other features see of a store: they read and follow it; only its owner writes. */
export interface ReadonlyStore<T> {
  get(): T;
  subscribe(listener: (value: T) => void): () => void;
}

export interface Store<T> extends ReadonlyStore<T> {
  set(next: T | ((prev: T) => T)): void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<(value: T) => void>();
  return {
    get: () => value,
    set(next) {
      const v = typeof next === "function" ? (next as (prev: T) => T)(value) : next;
      if (Object.is(v, value)) return;
      value = v;
      for (const l of [...listeners]) l(value);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** Same values, or plain objects whose own fields are the same values. */
export function sameFields<V>(a: V, b: V): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) return false;
  const ka = Object.keys(a) as (keyof V)[];
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && Object.is(a[k], b[k]));
}

/**
 * Follows the part of a store a component draws: a change of the store draws
 * the component again only when `same` says the part picked by `select`
 * differs, so a store that changes often (a streamed reply) leaves the
 * components that draw other parts of it alone. `select` may read the
 * component's props: it is applied again on every drawing.
 */
export function useStoreView<T, V>(
  store: ReadonlyStore<T>,
  select: (value: T) => V,
  same: (a: V, b: V) => boolean = sameFields,
): V {
  const [, redraw] = useState(0);
  const picked = select(store.get());
  const shown = useRef<{ value: V } | null>(null);
  if (shown.current === null || !same(shown.current.value, picked))
    shown.current = { value: picked };
  const pick = useRef({ select, same });
  pick.current = { select, same };
  useEffect(() => {
    const follow = () => {
      const next = pick.current.select(store.get());
      if (!pick.current.same(shown.current!.value, next)) redraw((n) => n + 1);
    };
    follow();
    return store.subscribe(follow);
  }, [store]);
  return shown.current.value;
}

const whole = <T>(value: T) => value;

export function useStore<T>(store: ReadonlyStore<T>): T {
  return useStoreView(store, whole, Object.is);
}
