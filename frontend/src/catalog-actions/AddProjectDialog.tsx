// The "Adicionar pasta" dialog: a typed or picked folder, the create-folder
// check, and the action's own failure text shown inside it.
import { useState } from "preact/hooks";
import type { CatalogActions } from "./actions";
import { Modal } from "../ui/Modal";
import * as T from "./texts";

export function AddProjectDialog(props: {
  actions: CatalogActions;
  initialPath: string;
  onClose: () => void;
}) {
  const [path, setPath] = useState(props.initialPath);
  const [create, setCreate] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if (busy) return;
    setBusy(true);
    const shown = await props.actions.submitAddProject(path, create);
    setBusy(false);
    if (shown === null) props.onClose();
    else setError(shown);
  };
  return (
    <Modal
      eyebrow={T.ADD_EYEBROW}
      title={T.ADD_TITLE}
      onCancel={props.onClose}
      labelId="velmo-add-project-title"
    >
      <p class="modal__description">{T.ADD_DESCRIPTION}</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label class="modal__label">
          {T.ADD_FIELD}
          <span class="modal__row">
            <input
              class="modal__input"
              value={path}
              placeholder={T.PATH_PLACEHOLDER}
              onInput={(e) => setPath((e.currentTarget as HTMLInputElement).value)}
            />
            <button
              type="button"
              onClick={async () => {
                const picked = await props.actions.choosePath(path);
                if (picked !== null) setPath(picked);
              }}
            >
              {T.ADD_PICK}
            </button>
          </span>
        </label>
        <label class="modal__check">
          <input
            type="checkbox"
            checked={create}
            onChange={(e) => setCreate((e.currentTarget as HTMLInputElement).checked)}
          />
          {T.ADD_CREATE_FOLDER}
        </label>
        {error !== null && (
          <p class="modal__error" role="alert">
            {error}
          </p>
        )}
        <div class="modal__actions">
          <button type="button" onClick={props.onClose}>
            {T.CANCEL}
          </button>
          <button type="submit" class="modal__primary" disabled={busy}>
            {T.ADD_CONFIRM}
          </button>
        </div>
      </form>
    </Modal>
  );
}
