// The themed prompt and confirmation dialogs. `dialogHost` implements
// `ActionDialogs` with a store that <DialogLayer/> draws; one dialog at a
// time, focus returns to the element that had it.
import { useState } from "preact/hooks";
import { Modal } from "../ui/Modal";
import { createStore, useStore, type Store } from "../ui/store";
import type { ActionDialogs, ConfirmOptions, PromptOptions } from "./actions";
import * as T from "./texts";

type Open =
  | { kind: "prompt"; options: PromptOptions; resolve: (v: string | null) => void }
  | { kind: "confirm"; options: ConfirmOptions; resolve: (v: boolean) => void };

export class DialogHost implements ActionDialogs {
  readonly store: Store<Open | null> = createStore<Open | null>(null);

  prompt(options: PromptOptions): Promise<string | null> {
    this.dismiss();
    return new Promise((resolve) => this.store.set({ kind: "prompt", options, resolve }));
  }

  confirm(options: ConfirmOptions): Promise<boolean> {
    this.dismiss();
    return new Promise((resolve) => this.store.set({ kind: "confirm", options, resolve }));
  }

  /** Answers the open dialog as cancelled. */
  dismiss(): void {
    const open = this.store.get();
    if (!open) return;
    this.store.set(null);
    if (open.kind === "prompt") open.resolve(null);
    else open.resolve(false);
  }

  answer(value: string | true): void {
    const open = this.store.get();
    if (!open) return;
    this.store.set(null);
    if (open.kind === "prompt") open.resolve(value as string);
    else open.resolve(true);
  }
}

function PromptDialog({ options, host }: { options: PromptOptions; host: DialogHost }) {
  const [value, setValue] = useState(options.initialValue.slice(0, T.PROMPT_MAX));
  const blank = value.trim() === "";
  return (
    <Modal
      eyebrow={T.EYEBROW}
      title={options.title}
      onCancel={() => host.dismiss()}
      labelId="velmo-prompt-title"
    >
      <p class="modal__description">{options.description}</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!blank) host.answer(value);
        }}
      >
        <label class="modal__label">
          {options.label}
          <input
            class="modal__input"
            value={value}
            maxLength={T.PROMPT_MAX}
            placeholder={options.placeholder}
            onInput={(e) => setValue((e.currentTarget as HTMLInputElement).value)}
          />
        </label>
        <div class="modal__actions">
          <button type="button" onClick={() => host.dismiss()}>
            {T.CANCEL}
          </button>
          <button type="submit" class="modal__primary" disabled={blank}>
            {options.confirmLabel}
          </button>
        </div>
      </form>
    </Modal>
  );
}

function ConfirmDialog({ options, host }: { options: ConfirmOptions; host: DialogHost }) {
  return (
    <Modal
      eyebrow={T.EYEBROW}
      title={options.title}
      onCancel={() => host.dismiss()}
      labelId="velmo-confirm-title"
    >
      <p class="modal__description">{options.description}</p>
      <div class="modal__actions">
        <button type="button" onClick={() => host.dismiss()}>
          {T.CANCEL}
        </button>
        <button
          type="button"
          class={options.danger ? "modal__primary modal__primary--danger" : "modal__primary"}
          onClick={() => host.answer(true)}
        >
          {options.confirmLabel}
        </button>
      </div>
    </Modal>
  );
}

/** Draws the host's open dialog, if any. */
export function DialogLayer({ host }: { host: DialogHost }) {
  const open = useStore(host.store);
  if (!open) return null;
  return open.kind === "prompt" ? (
    <PromptDialog key={open.options.title} options={open.options} host={host} />
  ) : (
    <ConfirmDialog options={open.options} host={host} />
  );
}
