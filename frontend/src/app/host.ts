// The host adapter the page's builders share, made once per page from the
// bridge: commands, the desktop flag, timers, the clock, ids and the page's
// visibility. A builder takes what a controller needs from here rather than
// spelling the browser's globals again.
import type { Bridge } from "../host";

/** Runs and cancels one-shot timers, as the controllers' deps name them. */
export interface Timers {
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(t: unknown): void;
}

/** Runs and cancels repeating timers, as the pollers' deps name them. */
export interface Intervals {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(h: unknown): void;
}

export interface PageHost {
  bridge: Bridge;
  /** Calls a back-end command through the bridge. */
  invoke<R = unknown>(command: string, args?: Record<string, unknown>): Promise<R>;
  /** Whether the page runs in the desktop window (asked afresh on each call). */
  desktop(): boolean;
  timers: Timers;
  intervals: Intervals;
  now(): number;
  uuid(): string;
  /** Whether the page is shown. */
  visible(): boolean;
  /** Calls `listener` on each change of the page's visibility; answers the remover. */
  onVisible(listener: () => void): () => void;
}

/** The page's host adapter over `bridge`. Page thread; once per page. */
export function pageHost(bridge: Bridge): PageHost {
  return {
    bridge,
    invoke: (command, args) => bridge.invokeCommand(command, args),
    desktop: () => bridge.isDesktop(),
    timers: {
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    },
    intervals: {
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    },
    now: () => Date.now(),
    uuid: () => crypto.randomUUID(),
    visible: () => document.visibilityState !== "hidden",
    onVisible: (listener) => {
      document.addEventListener("visibilitychange", listener);
      return () => document.removeEventListener("visibilitychange", listener);
    },
  };
}

/** The agent binary the session names, or null for the one found on the path. */
export const binaryOf = (binary: string): string | null => binary.trim() || null;
