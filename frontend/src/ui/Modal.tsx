// The one modal frame of the window: Escape, the close button and a click
// on the backdrop cancel; Tab stays inside; focus returns on close to the
// element that had it (or to `returnFocus` when that one is gone).
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { X } from "lucide-preact";
import "./ui.css";

export const MODAL_CLOSE_LABEL = "Fechar";

const FOCUSABLE =
  "input:not([disabled]), textarea:not([disabled]), select:not([disabled]), button:not([disabled]), [tabindex]:not([tabindex='-1'])";

export interface ModalProps {
  eyebrow: string;
  title: string;
  labelId: string;
  onCancel: () => void;
  children: ComponentChildren;
  /** A wider frame for dialogs with a layout of their own. */
  class?: string;
  /** Where focus goes on close when the opener is no longer in the page. */
  returnFocus?: () => HTMLElement | null;
}

/** Tab and Shift+Tab wrap within `box`'s enabled controls. */
export function trapTab(box: HTMLElement, e: KeyboardEvent): void {
  const items = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.offsetParent !== null || el === document.activeElement,
  );
  if (items.length === 0) return;
  const i = items.indexOf(document.activeElement as HTMLElement);
  const next = e.shiftKey
    ? i <= 0
      ? items.length - 1
      : i - 1
    : i === items.length - 1
      ? 0
      : i + 1;
  e.preventDefault();
  items[next]!.focus();
}

export function Modal(props: ModalProps) {
  const box = useRef<HTMLDivElement>(null);
  const fallback = useRef(props.returnFocus);
  fallback.current = props.returnFocus;
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const el = box.current;
    (
      el?.querySelector<HTMLElement>("[data-autofocus]") ??
      el?.querySelector<HTMLElement>("input, textarea") ??
      el?.querySelector<HTMLElement>(".modal__primary") ??
      el?.querySelector<HTMLElement>("button")
    )?.focus();
    return () => {
      const target =
        before && before !== document.body && before.isConnected ? before : fallback.current?.();
      target?.focus?.();
    };
  }, []);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      props.onCancel();
    } else if (e.key === "Tab" && box.current) {
      trapTab(box.current, e);
    }
  };
  return (
    <div
      class="modal-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && props.onCancel()}
    >
      <div
        class={`modal ${props.class ?? ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={props.labelId}
        ref={box}
        onKeyDown={onKey}
      >
        <div class="modal__head">
          <span class="modal__eyebrow">{props.eyebrow}</span>
          <button
            type="button"
            class="icon-button modal__close"
            aria-label={MODAL_CLOSE_LABEL}
            title={MODAL_CLOSE_LABEL}
            onClick={props.onCancel}
          >
            <X size="1.15em" aria-hidden="true" />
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
