// The "Adicionar pasta" dialog: a typed or picked folder, the create-folder
// check, and the action's own failure text shown inside it.
import { useState } from "preact/hooks";
import type { CatalogActions } from "./actions";
import { Modal } from "../ui/Modal";
import * as T from "./texts";

/**
 * The folder the field starts with. The active project's folder is already a
 * project, so adding it could only fail: its parent folder is offered instead
 * (ending in "/", ready for a sibling's name), unless that too is a project.
 */
export function addProjectPrefill(
  active: string | null,
  projectFolders: readonly string[],
): string {
  if (!active) return "";
  const trimmed = active.replace(/[\\/]+$/u, "");
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  if (cut < 0) return "";
  const parent = trimmed.slice(0, cut + 1);
  const taken = (folder: string) =>
    projectFolders.some((f) => f.replace(/[\\/]+$/u, "") === folder.replace(/[\\/]+$/u, ""));
  if (taken(parent) || parent.replace(/[\\/]+$/u, "") === "") return "";
  return parent;
}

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
    setError(null);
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
              onInput={(e) => {
                setPath((e.currentTarget as HTMLInputElement).value);
                setError(null);
              }}
            />
            <button
              type="button"
              onClick={async () => {
                const picked = await props.actions.choosePath(path);
                if (picked !== null) {
                  setPath(picked);
                  setError(null);
                }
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
            {busy ? T.ADD_BUSY : T.ADD_CONFIRM}
          </button>
        </div>
      </form>
    </Modal>
  );
}
