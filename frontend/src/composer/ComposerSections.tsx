// The composer's sections above and below the draft: the notices of
// unconfirmed sends, failures and the queue; and the actions row with the
// attach button, the send mode, stop and send.
import { useRef } from "preact/hooks";
import type { PromptAttempt } from "../storage/composer";
import type { ComposerController, SendFailure } from "./controller";
import type { RetryGate } from "./gate";
import { canChooseMode, nowChoiceLabel, type ModeContext, type SendMode } from "./modes";
import { ModePicker, QueueList, UncertainNotice } from "./parts";
import * as T from "./texts";

export interface ComposerNoticesProps {
  ctl: ComposerController;
  /** The shown session's send nobody confirmed, if any. */
  attempt: PromptAttempt | null;
  failure: SendFailure | null;
  errors: readonly string[];
  gate: RetryGate | null;
  notice: string | null;
  refreshing: boolean;
  /** The shown session's queue; null without a session. */
  queue: ReturnType<ComposerController["queue"]>;
}

export function ComposerNotices(p: ComposerNoticesProps) {
  const { ctl, attempt, failure, errors, gate, queue } = p;
  return (
    <>
      {attempt && (
        <UncertainNotice
          attempt={attempt}
          showRefresh={!failure?.ambiguous}
          refreshing={p.refreshing}
          refresh={() => void ctl.refreshHistory()}
          delivered={() => ctl.resolve("delivered")}
          retry={() => ctl.resolve("retry")}
        />
      )}
      {(errors.length > 0 || failure) && (
        <div class="composer__error" role="alert">
          {failure && (
            <p>
              <strong>{failure.title}</strong> {failure.body}
            </p>
          )}
          {errors.map((err, i) => (
            <p key={i}>{err}</p>
          ))}
        </div>
      )}
      {failure?.ambiguous && gate && !gate.allowed && (
        <div class="composer__notice-actions">
          {!gate.refreshed ? (
            <button type="button" disabled={p.refreshing} onClick={() => void ctl.refreshHistory()}>
              {T.REFRESH_HISTORY}
            </button>
          ) : (
            <button type="button" onClick={() => ctl.allowFromFailure()}>
              {T.HISTORY_CHECKED_ALLOW}
            </button>
          )}
        </div>
      )}
      {p.notice && (
        <p class="composer__notice" role="status">
          {p.notice}
        </p>
      )}
      {queue && (
        <QueueList
          prompts={queue.prompts}
          paused={queue.state.paused}
          error={queue.state.error}
          remove={(id) => ctl.removeQueued(id)}
          resume={() => ctl.resumeQueue()}
          confirmRetry={() => ctl.confirmQueueRetry()}
        />
      )}
    </>
  );
}

export interface ComposerActionsProps {
  /** The entry that hands the draft to a Builder goal; absent where there is no goal card. */
  builder?: { label: string; disabled: boolean; onClick: () => void };
  ctl: ComposerController;
  /** "Rascunho salvo neste dispositivo" shows. */
  draftSaved: boolean;
  mode: SendMode;
  modeContext: ModeContext;
  goal: boolean;
  running: boolean;
  sendDisabled: boolean;
  sendLabel: string;
  stop: () => Promise<void>;
}

export function ComposerActions(p: ComposerActionsProps) {
  const { ctl } = p;
  const fileRef = useRef<HTMLInputElement>(null);
  return (
    <div class="composer__actions">
      <input
        ref={fileRef}
        type="file"
        multiple
        class="composer__file"
        tabIndex={-1}
        onChange={(e) => {
          const input = e.currentTarget;
          const files = input.files ? [...input.files] : [];
          input.value = "";
          ctl.attachFiles(files);
        }}
      />
      <button type="button" class="composer__attach" onClick={() => fileRef.current?.click()}>
        {T.ATTACH}
      </button>
      {p.builder && (
        <button
          type="button"
          class="composer__builder"
          disabled={p.builder.disabled}
          onClick={p.builder.onClick}
        >
          {p.builder.label}
        </button>
      )}
      {p.draftSaved && <span class="composer__draft">{T.DRAFT_SAVED}</span>}
      <span class="composer__spacer" />
      {canChooseMode(p.modeContext) && (
        <ModePicker
          mode={p.mode}
          nowLabel={nowChoiceLabel(p.goal)}
          choose={(m) => ctl.chooseMode(m)}
        />
      )}
      {p.running && (
        <button type="button" class="composer__stop" onClick={() => void p.stop()}>
          {T.BUTTON_STOP}
        </button>
      )}
      <button type="submit" class="composer__send" disabled={p.sendDisabled}>
        {p.sendLabel}
      </button>
    </div>
  );
}
