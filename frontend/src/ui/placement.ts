// Where a floating box goes: under its anchor (or above when there is no room below), moved
// sideways and shrunk so it stays inside the window.
import { useLayoutEffect, useState } from "preact/hooks";

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const MARGIN = 8;
const GAP = 6;

/** The box's top-left corner in window coordinates, and the height it may take. */
export function placeBelow(
  anchor: Box,
  size: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number; maxHeight: number } {
  const width = Math.min(size.width, view.width - 2 * MARGIN);
  const left = Math.max(MARGIN, Math.min(anchor.left, view.width - MARGIN - width));
  const below = view.height - MARGIN - (anchor.top + anchor.height + GAP);
  const above = anchor.top - GAP - MARGIN;
  if (size.height <= below || below >= above)
    return { left, top: anchor.top + anchor.height + GAP, maxHeight: Math.max(0, below) };
  const height = Math.min(size.height, above);
  return { left, top: anchor.top - GAP - height, maxHeight: above };
}

/** Fixed-position style for a box shown under `anchor` while `open`. */
export function useFloating(
  open: boolean,
  anchor: { current: HTMLElement | null },
  box: { current: HTMLElement | null },
): Record<string, string> {
  const [style, setStyle] = useState<Record<string, string>>({ visibility: "hidden" });
  useLayoutEffect(() => {
    if (!open || !anchor.current || !box.current) return;
    const place = () => {
      const a = anchor.current!.getBoundingClientRect();
      const b = box.current!;
      const at = placeBelow(
        a,
        { width: b.offsetWidth, height: b.scrollHeight },
        { width: innerWidth, height: innerHeight },
      );
      setStyle({
        position: "fixed",
        left: `${at.left}px`,
        top: `${at.top}px`,
        maxHeight: `${at.maxHeight}px`,
      });
    };
    place();
    addEventListener("resize", place);
    return () => removeEventListener("resize", place);
  }, [open]);
  return style;
}
