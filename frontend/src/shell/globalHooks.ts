import { reportUiFailure, setPageLeaving } from "./errorReports";
import { CONTEXT_REJECTION, CONTEXT_WINDOW_ERROR } from "./texts";

interface EventTargetLike {
  addEventListener(type: string, listener: (ev: Event) => void): void;
  removeEventListener(type: string, listener: (ev: Event) => void): void;
}

/**
 * Sends uncaught errors and unhandled rejections of the page to the error reports, except while
 * the page is being left; returns the undo.
 */
export function installGlobalErrorHooks(
  target: EventTargetLike = globalThis as unknown as EventTargetLike,
): () => void {
  const onError = (ev: Event) => {
    const e = ev as Event & { error?: unknown; message?: string };
    reportUiFailure(e.error ?? e.message, CONTEXT_WINDOW_ERROR);
  };
  const onRejection = (ev: Event) =>
    reportUiFailure((ev as Event & { reason?: unknown }).reason, CONTEXT_REJECTION);
  const onHide = () => setPageLeaving(true);
  const onShow = (ev: Event) => {
    if ((ev as Event & { persisted?: boolean }).persisted) setPageLeaving(false);
  };
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  target.addEventListener("pagehide", onHide);
  target.addEventListener("pageshow", onShow);
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
    target.removeEventListener("pagehide", onHide);
    target.removeEventListener("pageshow", onShow);
    setPageLeaving(false);
  };
}
