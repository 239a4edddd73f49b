import { useStore } from "../ui/store";
import type { FeedbackCenter } from "./feedback";
import { ACTION_ERROR_TITLE, FEEDBACK_DISMISS } from "./texts";

/** The dismissible strip of the current operation feedback. */
export function FeedbackStrip({ center }: { center: FeedbackCenter }) {
  const { feedback } = useStore(center.store);
  if (!feedback) return null;
  return (
    <div
      class={`notice feedback-strip feedback-strip--${feedback.kind}`}
      role={feedback.kind === "warning" ? "alert" : "status"}
    >
      <span>{feedback.message}</span>
      <button type="button" onClick={() => center.dismiss()}>
        {FEEDBACK_DISMISS}
      </button>
    </div>
  );
}

/** The persistent banner of the last failed action. */
export function ActionErrorBanner({ center }: { center: FeedbackCenter }) {
  const { actionError } = useStore(center.store);
  if (actionError === null) return null;
  return (
    <div class="notice action-error" role="alert">
      <strong>{ACTION_ERROR_TITLE}</strong>
      <span>{actionError}</span>
      <button type="button" onClick={() => center.beginAction()}>
        {FEEDBACK_DISMISS}
      </button>
    </div>
  );
}
