// Hooks for the engine tests, present only in builds made with
// VELMO_TEST_HOOKS=1: the page's own bridge, and a way to make rendering
// fail so the crash screen can be seen in the real engine.
import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { bridge } from "./host";

export const TEST_CRASH_EVENT = "velmo-test:crash";

export function installTestHooks(): void {
  Object.defineProperty(globalThis, "__VELMO_TEST__", {
    value: Object.freeze({
      invokeCommand: (name: string, args?: Record<string, unknown>) =>
        bridge.invokeCommand(name, args),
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
      /** Covers the page with every avatar shape in its three states, for a screenshot. */
      showAvatarSheet: async () => {
        const [{ CustomAgentAvatar }, { AVATAR_SHAPES }] = await Promise.all([
          import("./shared/brand/CustomAgentAvatar"),
          import("./shared/brand/avatar"),
        ]);
        const sheet = document.createElement("div");
        sheet.setAttribute(
          "style",
          "position:fixed;inset:0;z-index:999;background:#0e0f10;padding:16px;display:grid;grid-template-columns:repeat(3,auto);gap:10px 28px;align-content:start;zoom:2",
        );
        document.body.appendChild(sheet);
        render(
          <>
            {AVATAR_SHAPES.map((s) => (
              <span
                key={s.id}
                style={{
                  display: "inline-flex",
                  gap: "6px",
                  alignItems: "center",
                  fontSize: "9px",
                }}
              >
                {(["idle", "running", "done"] as const).map((status) => (
                  <CustomAgentAvatar key={status} name={s.id} shapeId={s.id} status={status} />
                ))}
                {s.label}
              </span>
            ))}
          </>,
          sheet,
        );
        return AVATAR_SHAPES.length;
      },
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
