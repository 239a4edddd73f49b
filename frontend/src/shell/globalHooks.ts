import type { UiFailures } from "./errorReports";
import { CONTEXT_REJECTION, CONTEXT_WINDOW_ERROR } from "./texts";

const NOT_LEFT_AFTER_MS = 5_000;

interface EventTargetLike {
  addEventListener(type: string, listener: (ev: Event) => void): void;
  removeEventListener(type: string, listener: (ev: Event) => void): void;
}

/**
 * Sends uncaught errors and unhandled rejections of the page to the error reports, except while
 * the page is being left; returns the undo.
 */
export function installGlobalErrorHooks(
  failures: Pick<UiFailures, "report" | "setLeaving">,
  target: EventTargetLike = globalThis as unknown as EventTargetLike,
): () => void {
  const onError = (ev: Event) => {
    const e = ev as Event & { error?: unknown; message?: string };
    failures.report(e.error ?? e.message, CONTEXT_WINDOW_ERROR);
  };
  const onRejection = (ev: Event) =>
    failures.report((ev as Event & { reason?: unknown }).reason, CONTEXT_REJECTION);
  // A reload stops the page's loads before "pagehide" is told, so leaving starts at
  // "beforeunload"; a page still here a while later was not left after all (a navigation that
  // became a download, say).
  let stillHere: ReturnType<typeof setTimeout> | undefined;
  const onBeforeUnload = () => {
    failures.setLeaving(true);
    clearTimeout(stillHere);
    stillHere = setTimeout(() => failures.setLeaving(false), NOT_LEFT_AFTER_MS);
  };
  const onHide = () => {
    clearTimeout(stillHere);
    failures.setLeaving(true);
  };
  const onShow = (ev: Event) => {
    if ((ev as Event & { persisted?: boolean }).persisted) failures.setLeaving(false);
  };
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  target.addEventListener("beforeunload", onBeforeUnload);
  target.addEventListener("pagehide", onHide);
  target.addEventListener("pageshow", onShow);
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
    target.removeEventListener("beforeunload", onBeforeUnload);
    target.removeEventListener("pagehide", onHide);
    target.removeEventListener("pageshow", onShow);
    clearTimeout(stillHere);
    failures.setLeaving(false);
  };
}
