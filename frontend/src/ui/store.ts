// A minimal observable store for state that lives outside components, and
// the hook that lets a component follow it.
import { useEffect, useState } from "preact/hooks";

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

export function useStore<T>(store: ReadonlyStore<T>): T {
  const [value, setValue] = useState(store.get());
  useEffect(() => {
    setValue(store.get());
    return store.subscribe(setValue);
  }, [store]);
  return value;
}
