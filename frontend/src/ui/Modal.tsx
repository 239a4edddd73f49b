// The one modal frame of the window: Escape, the close button and a click
// on the backdrop cancel; Tab stays inside; focus returns on close to the
// element that had it (or to `returnFocus` when that one is gone). The focus
// never falls out of the dialog on top while it is open.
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

/** Whether `box` is the dialog on top (a confirmation may open over another dialog). */
const onTop = (box: HTMLElement) => {
  const open = document.querySelectorAll(".modal[role=dialog]");
  return open[open.length - 1] === box;
};

/** Focus on the first enabled control of `box`, else on the dialog itself. */
function refocus(box: HTMLElement): void {
  const first = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].find(
    (el) => el.offsetParent !== null,
  );
  (first ?? box).focus();
}

/**
 * Keeps the focus inside the dialog on top: a control that became disabled or
 * went away (a login that ended, a size at its limit) would drop it to the
 * page, where Escape and Tab no longer reach the dialog. Escape and Tab are
 * heard from the whole page while the focus is out.
 */
function useFocusKept(box: { current: HTMLElement | null }, cancel: { current: () => void }) {
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const keep = () => {
      if (el.isConnected && onTop(el) && !el.contains(document.activeElement)) refocus(el);
    };
    const observer = new MutationObserver(keep);
    observer.observe(el, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["disabled"],
    });
    // The check waits for the focus to land; a wait left when the dialog goes is dropped.
    let later: ReturnType<typeof setTimeout> | undefined;
    const lost = () => {
      clearTimeout(later);
      later = setTimeout(keep, 0);
    };
    el.addEventListener("focusout", lost);
    const onPageKey = (e: KeyboardEvent) => {
      if (!onTop(el) || el.contains(document.activeElement)) return;
      if (e.key === "Escape") {
        e.preventDefault();
        cancel.current();
      } else if (e.key === "Tab") trapTab(el, e);
    };
    document.addEventListener("keydown", onPageKey);
    return () => {
      observer.disconnect();
      clearTimeout(later);
      el.removeEventListener("focusout", lost);
      document.removeEventListener("keydown", onPageKey);
    };
  }, []);
}

export function Modal(props: ModalProps) {
  const box = useRef<HTMLDivElement>(null);
  const fallback = useRef(props.returnFocus);
  fallback.current = props.returnFocus;
  const cancel = useRef(props.onCancel);
  cancel.current = props.onCancel;
  useFocusKept(box, cancel);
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
        tabIndex={-1}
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
