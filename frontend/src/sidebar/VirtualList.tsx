// A list that draws only the rows in view (plus a few either side): lists
// of many thousands of sessions scroll without building their nodes.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { ROW_HEIGHTS, rowOffsets, visibleRange, type Row } from "./rows";

export function VirtualList(props: { rows: Row[]; render: (row: Row) => ComponentChildren; scrollToTopKey?: string | null }) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 800 });
  const { offsets, total } = useMemo(() => rowOffsets(props.rows), [props.rows]);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight || 800 });
    measure();
    const ro = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);
  useEffect(() => {
    if (props.scrollToTopKey && box.current) {
      box.current.scrollTop = 0;
      setView((v) => ({ ...v, top: 0 }));
    }
  }, [props.scrollToTopKey]);
  const [start, end] = visibleRange(offsets, total, view.top, view.height);
  const items: ComponentChildren[] = [];
  for (let i = start; i < end; i++) {
    const row = props.rows[i]!;
    items.push(
      <div key={row.key} class={`vrow vrow--${row.kind}`} style={{ position: "absolute", top: `${offsets[i]}px`, left: 0, right: 0, height: `${ROW_HEIGHTS[row.kind]}px` }}>
        {props.render(row)}
      </div>,
    );
  }
  return (
    <div class="sidebar__list" ref={box} onScroll={(e) => setView((v) => ({ ...v, top: (e.currentTarget as HTMLDivElement).scrollTop }))}>
      <div style={{ position: "relative", height: `${total}px` }}>{items}</div>
    </div>
  );
}
