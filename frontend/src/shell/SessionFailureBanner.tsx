// The classified failure shown above the conversation, and in the manager
// dialogs without the buttons.
import { useState } from "preact/hooks";
import { classifyFailure } from "./classify";
import {
  FAILURE_CAUSE,
  FAILURE_DETAILS,
  FAILURE_RECONNECT,
  FAILURE_RETRY_HISTORY,
  HISTORY_RETRY_FAILED,
} from "./texts";
import { errorText } from "../host/errors";

export function FailureDetails({ text }: { text: string }) {
  const c = classifyFailure(text);
  return (
    <>
      <strong class="failure__category">{c.category}</strong>
      <p class="failure__summary">{c.summary}</p>
      <p class="failure__next">{c.nextStep}</p>
      {c.cause !== null && (
        <p class="failure__cause">
          {FAILURE_CAUSE}
          {c.cause}
        </p>
      )}
      <details class="failure__details">
        <summary>{FAILURE_DETAILS}</summary>
        <pre>{c.detail}</pre>
      </details>
    </>
  );
}

export interface SessionFailureBannerProps {
  statusDetail: string;
  /** Present when a catalogue session is open: then the two buttons show. */
  actions?: {
    reloadHistory: () => Promise<void>;
    reconnect: () => void;
    warn: (message: string) => void;
  };
}

export function SessionFailureBanner({ statusDetail, actions }: SessionFailureBannerProps) {
  const [busy, setBusy] = useState(false);
  return (
    <div class="notice failure-banner" role="alert">
      <FailureDetails text={statusDetail} />
      {actions && (
        <div class="failure-banner__actions">
          <button
            type="button"
            disabled={busy}
            onClick={async () => {
              setBusy(true);
              try {
                await actions.reloadHistory();
              } catch (err) {
                actions.warn(HISTORY_RETRY_FAILED + errorText(err));
              } finally {
                setBusy(false);
              }
            }}
          >
            {FAILURE_RETRY_HISTORY}
          </button>
          <button type="button" onClick={actions.reconnect}>
            {FAILURE_RECONNECT}
          </button>
        </div>
      )}
    </div>
  );
}
