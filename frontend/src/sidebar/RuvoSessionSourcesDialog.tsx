// The extra session folders: the stored list, adding one (stored at once,
// then synchronised) and removing one.
import { X } from "lucide-preact";
import { useRef, useState } from "preact/hooks";
import { SYNC_EXTRA } from "../catalog-actions/texts";
import { Modal } from "../ui/Modal";
import { MAX_ROOT_LENGTH } from "../storage/catalog";
import { useStore } from "../ui/store";
import type { SidebarController } from "./controller";
import * as T from "./texts";

export default function RuvoSessionSourcesDialog(props: {
  ctl: SidebarController;
  desktop: boolean;
  pick: () => Promise<string | null>;
  notify: (kind: "success" | "warning", message: string) => void;
  onClose: () => void;
}) {
  const { prefs } = useStore(props.ctl.state);
  const [value, setValue] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const list = useRef<HTMLUListElement>(null);
  const roots = prefs.extraSessionRoots;

  const add = async () => {
    if (busy || value.trim() === "") return;
    setBusy(true);
    setError(null);
    const r = await props.ctl.addExtraRoot(value);
    setBusy(false);
    if ("refused" in r) setError(r.refused);
    else if ("error" in r) {
      setError(r.error);
      props.notify("warning", T.FOLDER_SYNC_FAILED(r.error));
    } else {
      const s = r.summary;
      props.notify(
        s.skipped || s.malformed ? "warning" : "success",
        T.FOLDER_ADDED(s.imported, s.matched) + SYNC_EXTRA(s),
      );
      setValue("");
    }
  };
  const remove = (i: number) => {
    props.ctl.removeExtraRoot(roots[i]!);
    props.notify("success", T.FOLDER_REMOVED);
    // Focus goes to the neighbouring entry once the list has re-rendered.
    setTimeout(() => {
      const buttons = list.current?.querySelectorAll<HTMLButtonElement>("button");
      if (buttons && buttons.length) buttons[Math.min(i, buttons.length - 1)]!.focus();
    }, 0);
  };

  return (
    <Modal
      eyebrow={T.FOLDERS_EYEBROW}
      title={T.FOLDERS_TITLE}
      onCancel={props.onClose}
      labelId="velmo-folders-title"
    >
      <p class="modal__description">
        {T.FOLDERS_TEXT_BEFORE}
        <code>{T.FOLDERS_TEXT_CODE}</code>
        {T.FOLDERS_TEXT_AFTER}
      </p>
      {roots.length === 0 ? (
        <p class="modal__empty">{T.FOLDERS_EMPTY}</p>
      ) : (
        <ul class="folder-list" ref={list}>
          {roots.map((r, i) => (
            <li key={r}>
              <span>{r}</span>
              <button
                type="button"
                aria-label={T.FOLDERS_REMOVE}
                title={T.FOLDERS_REMOVE}
                onClick={() => remove(i)}
              >
                <X size="1em" aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <label class="modal__label">
          {T.FOLDERS_FIELD}
          <span class="modal__row">
            <input
              class="modal__input"
              value={value}
              maxLength={MAX_ROOT_LENGTH}
              onInput={(e) => setValue((e.currentTarget as HTMLInputElement).value)}
            />
            {props.desktop && (
              <button
                type="button"
                onClick={async () => {
                  const picked = await props.pick().catch(() => null);
                  if (picked) setValue(picked);
                }}
              >
                {T.FOLDERS_PICK}
              </button>
            )}
          </span>
        </label>
        {error !== null && (
          <p class="modal__error" role="alert">
            {error}
          </p>
        )}
        <div class="modal__actions">
          <button type="button" onClick={props.onClose}>
            {T.FOLDERS_CLOSE}
          </button>
          <button type="submit" class="modal__primary" disabled={busy || value.trim() === ""}>
            {busy ? T.FOLDERS_BUSY : T.FOLDERS_ADD}
          </button>
        </div>
      </form>
    </Modal>
  );
}
