// A box that floats over the page under its anchor, fixed inside the window (ui/placement.ts):
// no panel cuts it and it never scrolls the page sideways.
import type { ComponentChildren } from "preact";
import { useRef } from "preact/hooks";
import { useFloating } from "./placement";

export function Floating(props: {
  anchor: { current: HTMLElement | null };
  class: string;
  role?: "dialog" | "menu" | "listbox";
  label?: string;
  children: ComponentChildren;
}) {
  const box = useRef<HTMLDivElement>(null);
  const style = useFloating(true, props.anchor, box);
  return (
    <div class={props.class} role={props.role} aria-label={props.label} ref={box} style={style}>
      {props.children}
    </div>
  );
}
