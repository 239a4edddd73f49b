// The themed prompt and confirmation dialogs. `dialogHost` implements
// `ActionDialogs` with a store that <DialogLayer/> draws; one dialog at a
// time, focus returns to the element that had it.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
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

/** A modal frame: Escape, the close button and a click outside cancel; Tab stays inside; focus returns on close. */
export function Modal(props: { eyebrow: string; title: string; onCancel: () => void; children: ComponentChildren; labelId: string }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const el = box.current;
    (el?.querySelector<HTMLElement>("input, textarea") ?? el?.querySelector<HTMLElement>(".modal__primary") ?? el?.querySelector<HTMLElement>("button"))?.focus();
    return () => before?.focus?.();
  }, []);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      props.onCancel();
    } else if (e.key === "Tab" && box.current) {
      const items = [...box.current.querySelectorAll<HTMLElement>("input, textarea, select, button:not([disabled])")];
      if (items.length === 0) return;
      const i = items.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (i <= 0 ? items.length - 1 : i - 1) : i === items.length - 1 ? 0 : i + 1;
      e.preventDefault();
      items[next]!.focus();
    }
  };
  return (
    <div class="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onCancel()}>
      <div class="modal" role="dialog" aria-modal="true" aria-labelledby={props.labelId} ref={box} onKeyDown={onKey}>
        <div class="modal__head">
          <span class="modal__eyebrow">{props.eyebrow}</span>
          <button type="button" class="modal__close" aria-label={T.CANCEL} onClick={props.onCancel}>
            {T.CLOSE}
          </button>
        </div>
        <h2 class="modal__title" id={props.labelId}>
          {props.title}
        </h2>
        {props.children}
      </div>
    </div>
  );
}

function PromptDialog({ options, host }: { options: PromptOptions; host: DialogHost }) {
  const [value, setValue] = useState(options.initialValue.slice(0, T.PROMPT_MAX));
  const blank = value.trim() === "";
  return (
    <Modal eyebrow={T.EYEBROW} title={options.title} onCancel={() => host.dismiss()} labelId="velmo-prompt-title">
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
    <Modal eyebrow={T.EYEBROW} title={options.title} onCancel={() => host.dismiss()} labelId="velmo-confirm-title">
      <p class="modal__description">{options.description}</p>
      <div class="modal__actions">
        <button type="button" onClick={() => host.dismiss()}>
          {T.CANCEL}
        </button>
        <button type="button" class={options.danger ? "modal__primary modal__primary--danger" : "modal__primary"} onClick={() => host.answer(true)}>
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
  return open.kind === "prompt" ? <PromptDialog key={open.options.title} options={open.options} host={host} /> : <ConfirmDialog options={open.options} host={host} />;
}
