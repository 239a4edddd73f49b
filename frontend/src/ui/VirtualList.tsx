// A list that draws only the rows in view plus `overscan` either side, so
// lists of many thousands of rows scroll without building their nodes.
// The caller gives each row's key and height.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { rowOffsets, visibleRange } from "./virtual";

export interface VirtualListProps<R> {
  rows: readonly R[];
  rowKey: (row: R) => string;
  rowHeight: (row: R) => number;
  render: (row: R, index: number) => ComponentChildren;
  /** Rows drawn beyond each edge of the view. */
  overscan?: number;
  /** Class of the scrolling box. */
  class?: string;
  /** Extra class of a row's wrapper. */
  rowClass?: (row: R) => string;
  /** A new value scrolls back to the top. */
  scrollToTopKey?: string | null;
  /** Brings this row into view when it changes. */
  revealIndex?: number | null;
  role?: "list" | "listbox";
  label?: string;
}

const BASE_PX = 14;

export function VirtualList<R>(props: VirtualListProps<R>) {
  const box = useRef<HTMLDivElement>(null);
  const rem = useRef<HTMLSpanElement>(null);
  const [view, setView] = useState({ top: 0, height: 800 });
  // Row heights are given at the base font size and grow with the user's font scale, read from
  // a 1rem sizer so a change of scale resizes the rows.
  const [scale, setScale] = useState(1);
  const height = (row: R) => props.rowHeight(row) * scale;
  const { offsets, total } = useMemo(
    () => rowOffsets(props.rows, height),
    [props.rows, props.rowHeight, scale],
  );
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      setView({ top: el.scrollTop, height: el.clientHeight || 800 });
      setScale((rem.current?.offsetWidth ?? BASE_PX) / BASE_PX || 1);
    };
    measure();
    const ro = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    if (rem.current) ro?.observe(rem.current);
    return () => ro?.disconnect();
  }, []);
  useEffect(() => {
    if (props.scrollToTopKey && box.current) {
      box.current.scrollTop = 0;
      setView((v) => ({ ...v, top: 0 }));
    }
  }, [props.scrollToTopKey]);
  useEffect(() => {
    const i = props.revealIndex;
    const el = box.current;
    if (i == null || !el || i < 0 || i >= props.rows.length) return;
    const top = offsets[i]!;
    const bottom = top + height(props.rows[i]!);
    if (top < el.scrollTop) el.scrollTop = top;
    else if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = bottom - el.clientHeight;
  }, [props.revealIndex]);
  const [start, end] = visibleRange(offsets, total, view.top, view.height, props.overscan ?? 6);
  const items: ComponentChildren[] = [];
  for (let i = start; i < end; i++) {
    const row = props.rows[i]!;
    items.push(
      <div
        key={props.rowKey(row)}
        class={`vrow ${props.rowClass?.(row) ?? ""}`}
        style={{
          position: "absolute",
          top: `${offsets[i]}px`,
          left: 0,
          right: 0,
          height: `${height(row)}px`,
        }}
      >
        {props.render(row, i)}
      </div>,
    );
  }
  return (
    <div
      class={props.class}
      ref={box}
      role={props.role}
      aria-label={props.label}
      onScroll={(e) =>
        setView((v) => ({ ...v, top: (e.currentTarget as HTMLDivElement).scrollTop }))
      }
    >
      <div style={{ position: "relative", height: `${total}px` }}>
        <span ref={rem} class="sizer" aria-hidden="true" />
        {items}
      </div>
    </div>
  );
}
