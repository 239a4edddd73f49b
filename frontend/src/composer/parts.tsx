// The composer's presentational pieces: suggestion menu, attachment chips,
// mode picker, the notices of an unconfirmed send and the session's queue.
import { X } from "lucide-preact";
import type { QueuedPrompt } from "../storage/composer";
import type { PromptAttempt } from "../storage/composer";
import type { Attachment } from "./attachments";
import { uncertainNotice } from "./delivery";
import { attachmentSizeText } from "../messages";
import type { SendMode } from "./modes";
import * as T from "./texts";

export interface MenuItem {
  key: string;
  label: string;
  description?: string;
}

export function SuggestionMenu(props: {
  id: string;
  items: MenuItem[];
  active: number;
  footer?: string | null;
  choose: (i: number) => void;
}) {
  return (
    <div class="composer__menu">
      <ul id={props.id} role="listbox">
        {props.items.map((item, i) => (
          <li
            key={item.key}
            id={`${props.id}-${i}`}
            role="option"
            aria-selected={i === props.active}
            class={
              i === props.active ? "composer__option composer__option--active" : "composer__option"
            }
            // mousedown keeps the focus in the text area
            onMouseDown={(e) => {
              e.preventDefault();
              props.choose(i);
            }}
          >
            <span class="composer__option-label">{item.label}</span>
            {item.description && (
              <span class="composer__option-description">{item.description}</span>
            )}
          </li>
        ))}
      </ul>
      {props.footer && <p class="composer__menu-footer">{props.footer}</p>}
    </div>
  );
}

export function AttachmentChips(props: {
  attachments: Attachment[];
  remove: (id: string) => void;
}) {
  if (!props.attachments.length) return null;
  return (
    <ul class="composer__attachments">
      {props.attachments.map((a) => (
        <li
          key={a.id}
          class="composer__chip"
          data-attachment-name={a.name}
          data-kind={a.kind === "image" ? "image" : a.extension}
        >
          {a.kind === "image" && <img class="composer__chip-preview" src={a.previewUrl} alt="" />}
          <span class="composer__chip-name">{a.name}</span>
          <span class="composer__chip-size">{attachmentSizeText(a.size)}</span>
          <button
            type="button"
            class="icon-button composer__chip-remove"
            aria-label={T.REMOVE_ATTACHMENT(a.name)}
            onClick={() => props.remove(a.id)}
          >
            <X size="1em" aria-hidden="true" />
          </button>
        </li>
      ))}
    </ul>
  );
}

export function ModePicker(props: {
  mode: SendMode;
  nowLabel: string;
  choose: (m: SendMode) => void;
}) {
  const option = (m: SendMode, label: string) => (
    <button
      type="button"
      role="radio"
      aria-checked={props.mode === m}
      class="composer__mode-option"
      onClick={() => props.choose(m)}
    >
      {label}
    </button>
  );
  return (
    <div class="segmented composer__mode" role="radiogroup" aria-label={T.MODE_LABEL}>
      {option("now", props.nowLabel)}
      {option("queue", T.CHOICE_QUEUE)}
    </div>
  );
}

/** A stored attempt whose delivery nobody confirmed; the session stays blocked until it is resolved. */
export function UncertainNotice(props: {
  attempt: PromptAttempt;
  showRefresh: boolean;
  refreshing: boolean;
  refresh: () => void;
  delivered: () => void;
  retry: () => void;
}) {
  const n = uncertainNotice(props.attempt);
  return (
    <div class="composer__uncertain" role="status">
      <p class="composer__uncertain-title">{n.title}</p>
      <p>{n.body}</p>
      {n.attachments && <p>{n.attachments}</p>}
      <div class="composer__notice-actions">
        {props.showRefresh && (
          <button type="button" disabled={props.refreshing} onClick={props.refresh}>
            {T.REFRESH_HISTORY}
          </button>
        )}
        <button type="button" onClick={props.delivered}>
          {T.RESOLVE_DELIVERED}
        </button>
        <button type="button" onClick={props.retry}>
          {T.RESOLVE_RETRY}
        </button>
      </div>
    </div>
  );
}

export function QueueList(props: {
  prompts: QueuedPrompt[];
  paused: boolean;
  error: string | null;
  remove: (id: string) => void;
  resume: () => void;
  confirmRetry: () => void;
}) {
  if (!props.prompts.length && !props.error) return null;
  const firstUncertain = props.prompts[0]?.deliveryState === "uncertain";
  return (
    <div class="composer__queue" aria-label={T.QUEUE_TITLE}>
      {props.error && <p class="composer__queue-error">{props.error}</p>}
      <ol class="composer__queue-list">
        {props.prompts.map((p) => (
          <li
            key={p.id}
            class="composer__queued"
            data-uncertain={p.deliveryState === "uncertain" ? "" : undefined}
          >
            <span class="composer__queued-text">{p.text}</span>
            {p.deliveryState === "uncertain" && (
              <span class="composer__queued-mark">{T.QUEUE_UNCERTAIN_MARK}</span>
            )}
            <button
              type="button"
              class="icon-button composer__queued-remove"
              aria-label={T.QUEUE_REMOVE}
              onClick={() => props.remove(p.id)}
            >
              <X size="1em" aria-hidden="true" />
            </button>
          </li>
        ))}
      </ol>
      {props.paused && props.prompts.length > 0 && (
        <div class="composer__notice-actions">
          <button type="button" onClick={props.resume}>
            {T.QUEUE_RESUME}
          </button>
          {firstUncertain && (
            <button type="button" onClick={props.confirmRetry}>
              {T.QUEUE_CONFIRM_RETRY}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
