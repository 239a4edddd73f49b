// A small floating box (menus, option panels) that closes on Escape, a
// click outside and a window resize. Closing hands the focus back to the
// control that opened it, unless the user has already put it elsewhere.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import "./ui.css";

/** Closes on Escape, a click outside and a window resize; Tab (and, in a menu, the arrows) stays inside. */
export function Popover(props: {
  label: string;
  onClose: () => void;
  children: ComponentChildren;
  class?: string;
  style?: Record<string, string>;
}) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    box.current?.querySelector<HTMLElement>("button:not([disabled]), select, input")?.focus();
    const outside = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) props.onClose();
    };
    const resize = () => props.onClose();
    document.addEventListener("mousedown", outside);
    window.addEventListener("resize", resize);
    return () => {
      document.removeEventListener("mousedown", outside);
      window.removeEventListener("resize", resize);
      // Escape or a chosen item would otherwise leave the focus on the page's body, where the
      // next Tab starts again from the top; a click elsewhere keeps the focus it gave.
      const focus = document.activeElement;
      const lost = !focus || focus === document.body || box.current?.contains(focus) === true;
      if (lost && opener && opener !== document.body && opener.isConnected) opener.focus();
    };
  }, []);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      props.onClose();
    } else if ((e.key === "ArrowDown" || e.key === "ArrowUp") && box.current) {
      // A menu's items are walked with the arrows too, as menus elsewhere are.
      const items = [
        ...box.current.querySelectorAll<HTMLElement>("[role=menuitem]:not([disabled])"),
      ];
      const i = items.indexOf(document.activeElement as HTMLElement);
      if (i < 0) return;
      e.preventDefault();
      items[(i + (e.key === "ArrowUp" ? items.length - 1 : 1)) % items.length]!.focus();
    } else if (e.key === "Tab" && box.current) {
      const items = [
        ...box.current.querySelectorAll<HTMLElement>("button:not([disabled]), select, input"),
      ];
      if (!items.length) return;
      const i = items.indexOf(document.activeElement as HTMLElement);
      e.preventDefault();
      items[(i + (e.shiftKey ? items.length - 1 : 1)) % items.length]!.focus();
    }
  };
  return (
    <div
      class={`popover ${props.class ?? ""}`}
      role="dialog"
      aria-label={props.label}
      ref={box}
      onKeyDown={onKey}
      style={props.style}
    >
      {props.children}
    </div>
  );
}
