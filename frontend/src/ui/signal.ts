// A signal one feature gives and another hears, with no value kept between
// them: the page's events object is made of these, so a signal raised twice
// is heard twice and one nobody hears is gone. Page thread only.

/** The hearing side: `listen` answers the remover. */
export type Listen<T> = (listener: (value: T) => void) => () => void;

export interface Signal<T> {
  emit(value: T): void;
  listen: Listen<T>;
}

export function createSignal<T>(): Signal<T> {
  const listeners = new Set<(value: T) => void>();
  return {
    emit(value) {
      for (const l of [...listeners]) l(value);
    },
    listen(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
