// Hooks for the engine tests, present only in builds made with
// VELMO_TEST_HOOKS=1: the page's own bridge, and a way to make rendering
// fail so the crash screen can be seen in the real engine.
import { useEffect, useState } from "preact/hooks";
import { bridge } from "./host";

export const TEST_CRASH_EVENT = "velmo-test:crash";

export function installTestHooks(): void {
  Object.defineProperty(globalThis, "__VELMO_TEST__", {
    value: Object.freeze({
      invokeCommand: (name: string, args?: Record<string, unknown>) => bridge.invokeCommand(name, args),
      isDesktop: () => bridge.isDesktop(),
      /** Subscribes to the runtime events; they collect in `__velmoEvents` as [kind, payload]. */
      recordRuntimeEvents: async () => {
        const seen: unknown[] = [];
        Object.assign(globalThis, { __velmoEvents: seen });
        await bridge.subscribeRuntimeEvents({
          frame: (p) => seen.push(["frame", p]),
          status: (p) => seen.push(["status", p]),
          stderr: (p) => seen.push(["stderr", p]),
        });
      },
      crash: () => globalThis.dispatchEvent(new Event(TEST_CRASH_EVENT)),
    }),
  });
}

/** Throws while rendering once the crash event arrived. */
export function CrashProbe() {
  const [crash, setCrash] = useState(false);
  useEffect(() => {
    const on = () => setCrash(true);
    globalThis.addEventListener(TEST_CRASH_EVENT, on);
    return () => globalThis.removeEventListener(TEST_CRASH_EVENT, on);
  }, []);
  if (crash) throw new Error("forced render failure (test hook)");
  return null;
}
