// Where interface failures go. The automatic error reports own the sink
// (consent, redaction, queue); until one is installed failures are only
// kept in memory, never sent.

export type ErrorSink = (error: unknown, context: string) => void;

let sink: ErrorSink | null = null;
const early: { error: unknown; context: string }[] = [];
const EARLY_MAX = 20;
// Set while the page is being left (a reload or navigation): the loads it started are cut off
// and fail, which is no fault of the page's and must not become a report.
let leaving = false;

/** Marks the page as being left, or shown again from the back-forward cache. Page thread. */
export function setPageLeaving(value: boolean): void {
  leaving = value;
}

/** Installs the sink and hands it what arrived before. Page thread. */
export function setErrorSink(next: ErrorSink | null): void {
  sink = next;
  if (!sink) return;
  for (const e of early.splice(0)) safeCall(sink, e.error, e.context);
}

function safeCall(fn: ErrorSink, error: unknown, context: string) {
  try {
    fn(error, context);
  } catch {
    // a failing reporter must never take the page down with it
  }
}

/** Hands a failure to the error reports with its context text. Never throws. */
export function reportUiFailure(error: unknown, context: string): void {
  if (leaving) return;
  if (sink) safeCall(sink, error, context);
  else {
    early.push({ error, context });
    if (early.length > EARLY_MAX) early.shift();
  }
}
