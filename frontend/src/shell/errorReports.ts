// Where interface failures go. The automatic error reports own the sink
// (consent, redaction, queue); until one is installed failures are only
// kept in memory, never sent. The wiring makes the page's one instance.

export type ErrorSink = (error: unknown, context: string) => void;

const EARLY_MAX = 20;

export class UiFailures {
  private sink: ErrorSink | null = null;
  private readonly early: { error: unknown; context: string }[] = [];
  // Set while the page is being left (a reload or navigation): the loads it started are cut off
  // and fail, which is no fault of the page's and must not become a report.
  private leaving = false;

  /** Marks the page as being left, or shown again from the back-forward cache. Page thread. */
  setLeaving(value: boolean): void {
    this.leaving = value;
  }

  /** Installs the sink and hands it what arrived before. Page thread. */
  setSink(next: ErrorSink | null): void {
    this.sink = next;
    if (!next) return;
    for (const e of this.early.splice(0)) safeCall(next, e.error, e.context);
  }

  /** Hands a failure to the error reports with its context text. Never throws. */
  report(error: unknown, context: string): void {
    if (this.leaving) return;
    if (this.sink) safeCall(this.sink, error, context);
    else {
      this.early.push({ error, context });
      if (this.early.length > EARLY_MAX) this.early.shift();
    }
  }
}

function safeCall(fn: ErrorSink, error: unknown, context: string) {
  try {
    fn(error, context);
  } catch {
    // a failing reporter must never take the page down with it
  }
}
