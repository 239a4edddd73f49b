// The dialog of a pending agent interaction request. Escape, "Cancelar" and
// the request's own time-out answer `cancelled`.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  dialogTitle,
  initialValue,
  selectOptions,
  type UiAnswer,
  type UiRequest,
} from "../session";
import { UI_CANCEL, UI_CONFIRM, UI_CONFIRM_WARNING } from "../session/texts";

export interface UiRequestDialogProps {
  request: UiRequest;
  respond: (id: string, answer: UiAnswer) => void;
}

export function UiRequestDialog({ request, respond }: UiRequestDialogProps) {
  const [value, setValue] = useState(() => initialValue(request));
  const done = useRef(false);
  const answer = (a: UiAnswer) => {
    if (done.current) return;
    done.current = true;
    respond(request.id, a);
  };
  const confirm = () => answer(request.method === "confirm" ? { confirmed: true } : { value });
  const cancel = () => answer({ cancelled: true });

  useEffect(() => {
    done.current = false;
    setValue(initialValue(request));
    const t =
      typeof request.timeout === "number" && request.timeout > 0
        ? setTimeout(cancel, request.timeout)
        : null;
    return () => {
      if (t) clearTimeout(t);
    };
  }, [request.id]);

  const options = request.method === "select" ? selectOptions(request) : [];
  return (
    <div
      class="ui-request"
      role="dialog"
      aria-modal="true"
      aria-label={dialogTitle(request)}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          cancel();
        }
      }}
    >
      <h2 class="ui-request__title">{dialogTitle(request)}</h2>
      {typeof request.message === "string" && request.message && (
        <p class="ui-request__message">{request.message}</p>
      )}
      {request.method === "confirm" && <p class="ui-request__warning">{UI_CONFIRM_WARNING}</p>}
      {request.method === "select" && (
        <ul class="ui-request__options">
          {options.map((o) => (
            <li key={o.value}>
              <label>
                <input
                  type="radio"
                  name={`ui-${request.id}`}
                  checked={value === o.value}
                  onChange={() => setValue(o.value)}
                />
                {o.value}
                {o.description && <small> {o.description}</small>}
              </label>
            </li>
          ))}
        </ul>
      )}
      {request.method === "input" && (
        <input
          class="ui-request__field"
          value={value}
          placeholder={typeof request.placeholder === "string" ? request.placeholder : undefined}
          onInput={(e) => setValue((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              confirm();
            }
          }}
        />
      )}
      {request.method === "editor" && (
        <textarea
          class="ui-request__field"
          value={value}
          onInput={(e) => setValue((e.target as HTMLTextAreaElement).value)}
        />
      )}
      <div class="ui-request__actions">
        <button type="button" onClick={cancel}>
          {UI_CANCEL}
        </button>
        <button type="button" onClick={confirm}>
          {UI_CONFIRM}
        </button>
      </div>
    </div>
  );
}
