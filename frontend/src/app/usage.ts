// The usage feature: the vendors' usage and the stored token history.
import { getVendorUsage } from "../contract/commands.gen";
import { clearModelUsage, readModelUsage } from "../storage/models";
import { UsageController } from "../usage/controller";
import type { LinkEvents } from "./events";
import { binaryOf, type PageHost } from "./host";
import type { SessionFeature } from "./session";
import type { Wiring } from "./wiring";

/** Builds the usage view's controller; it rereads the history on each record added. Page thread; once. */
export function buildUsage(
  host: PageHost,
  links: LinkEvents,
  { session }: SessionFeature,
): UsageController {
  const usage = new UsageController({
    fetch: (force) =>
      getVendorUsage(host.invoke, { binary: binaryOf(session.state.get().binary), force }),
    readHistory: () => readModelUsage(),
    clearHistory: () => void clearModelUsage(),
    ...host.intervals,
    visible: host.visible,
  });
  links.usageRecorded.listen(() => usage.reloadHistory());
  return usage;
}

/**
 * Connects the usage view to the page for the life of the application: the
 * first read once the agent is found, the poll, focus and visibility, and a
 * forced read after each running turn ends. The returned function undoes it.
 */
export function startUsage(w: Pick<Wiring, "usage" | "session">): () => void {
  const { usage, session } = w;
  let found = false;
  let streaming = false;
  let stopPoll = () => {};
  const follow = () => {
    const s = session.state.get();
    if (!found && s.probe.available) {
      found = true;
      stopPoll = usage.start();
      usage.refresh(false);
    }
    const now = s.session?.isStreaming === true;
    if (streaming && !now) usage.refresh(true);
    streaming = now;
  };
  follow();
  const stopSession = session.state.subscribe(follow);
  const awake = () => {
    if (document.visibilityState !== "hidden" && found) usage.refresh(false);
  };
  window.addEventListener("focus", awake);
  document.addEventListener("visibilitychange", awake);
  return () => {
    window.removeEventListener("focus", awake);
    document.removeEventListener("visibilitychange", awake);
    stopPoll();
    stopSession();
  };
}
