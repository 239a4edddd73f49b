// The vendor login dialog: the vendor, the login's output as plain text
// with a button per authentication link, and the answer field. The answer
// stays in its password field until sent and is cleared at once.
import { useRef, useState } from "preact/hooks";
import { Modal } from "../ui/Modal";
import { useStore } from "../ui/store";
import type { LoginController } from "./controller";
import { authLinks } from "./model";
import * as T from "./texts";
import "./login.css";

export interface LoginDialogProps {
  login: LoginController;
  openUrl: (url: string) => void;
  onClose: () => void;
  returnFocus?: () => HTMLElement | null;
}

export function LoginDialog(p: LoginDialogProps) {
  const s = useStore(p.login.state);
  const answer = useRef<HTMLInputElement>(null);
  const [hasAnswer, setHasAnswer] = useState(false);
  const running = p.login.running;
  const output = s.login?.output ?? "";
  const close = () => {
    p.login.close();
    p.onClose();
  };
  const send = () => {
    const el = answer.current;
    if (!el || el.value.trim() === "") return;
    const value = el.value;
    el.value = "";
    setHasAnswer(false);
    void p.login.send(value);
  };
  return (
    <Modal
      eyebrow={T.LOGIN_EYEBROW}
      title={T.LOGIN_TITLE}
      labelId="login-dialog-title"
      onCancel={close}
      class="login-dialog"
      returnFocus={p.returnFocus}
    >
      <label class="login-dialog__field">
        <span>{T.VENDOR_LABEL}</span>
        <select
          value={s.provider}
          disabled={running}
          onChange={(e) => p.login.choose((e.currentTarget as HTMLSelectElement).value)}
        >
          {T.LOGIN_VENDORS.map((v) => (
            <option key={v.id} value={v.id}>
              {v.label}
            </option>
          ))}
        </select>
      </label>
      <div class="login-dialog__actions">
        <button
          type="button"
          class="modal__primary"
          disabled={s.starting}
          onClick={() => void p.login.start()}
        >
          {s.login ? T.ANOTHER_ACCOUNT : T.START_LOGIN}
        </button>
        {s.login && (
          <button type="button" onClick={() => void p.login.cancel()}>
            {T.CANCEL_LOGIN}
          </button>
        )}
      </div>
      {(s.login || s.starting) && (
        <>
          <pre class="login-dialog__output" aria-live="polite">
            {output || T.PREPARING}
          </pre>
          {authLinks(output).map((url) => (
            <button
              key={url}
              type="button"
              class="login-dialog__link"
              title={url}
              onClick={() => p.openUrl(url)}
            >
              {T.OPEN_AUTH_PAGE}
            </button>
          ))}
        </>
      )}
      {s.login && !s.login.done && (
        <div class="login-dialog__answer">
          <label class="login-dialog__field">
            <span>{T.ANSWER_LABEL}</span>
            <input
              ref={answer}
              type="password"
              autocomplete="off"
              autoCapitalize="off"
              spellcheck={false}
              onInput={(e) =>
                setHasAnswer((e.currentTarget as HTMLInputElement).value.trim() !== "")
              }
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  send();
                }
              }}
            />
          </label>
          <button type="button" disabled={!hasAnswer || s.sending} onClick={send}>
            {T.SEND_ANSWER}
          </button>
        </div>
      )}
      {s.login?.done && (
        <p class={s.login.success ? "login-dialog__ok" : "login-dialog__failed"}>
          {s.login.success ? T.DONE_SUCCESS : T.DONE_FAILED}
        </p>
      )}
      {s.error && (
        <p class="login-dialog__error" role="alert">
          {s.error}
        </p>
      )}
    </Modal>
  );
}
