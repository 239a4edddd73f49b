// Operation feedback (one at a time, dismissed by itself after a while) and
// the persistent action-error banner. The wiring makes the page's one centre
// and hands it to whoever tells the user something.
import { createStore, type Store } from "../ui/store";

export type FeedbackKind = "success" | "warning";
export interface OperationFeedback {
  kind: FeedbackKind;
  message: string;
}
export interface FeedbackState {
  feedback: OperationFeedback | null;
  actionError: string | null;
}

export const FEEDBACK_SUCCESS_MS = 8_000;
export const FEEDBACK_WARNING_MS = 12_000;

export class FeedbackCenter {
  readonly store: Store<FeedbackState> = createStore<FeedbackState>({
    feedback: null,
    actionError: null,
  });
  private timer: ReturnType<typeof setTimeout> | null = null;

  /** Shows `message`, replacing any earlier one; it goes after 8 s (12 s for a warning). */
  show(kind: FeedbackKind, message: string): void {
    this.clearTimer();
    const feedback = { kind, message };
    this.store.set((s) => ({ ...s, feedback }));
    this.timer = setTimeout(
      () => {
        this.timer = null;
        this.store.set((s) => (s.feedback === feedback ? { ...s, feedback: null } : s));
      },
      kind === "warning" ? FEEDBACK_WARNING_MS : FEEDBACK_SUCCESS_MS,
    );
  }

  dismiss(): void {
    this.clearTimer();
    this.store.set((s) => ({ ...s, feedback: null }));
  }

  /** An action failed: its text stays in the banner until the next action starts. */
  failAction(text: string): void {
    this.store.set((s) => ({ ...s, actionError: text }));
  }

  /** A new action starts: the previous action's error goes. */
  beginAction(): void {
    this.store.set((s) => (s.actionError === null ? s : { ...s, actionError: null }));
  }

  private clearTimer() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
