// The window's frame: project sidebar | main column | right-hand panel.
// Both side areas resize with the pointer or the arrow keys on their
// handle; at narrow widths they become exclusive drawers. Screens reach
// the open/close operations through `ShellLayoutContext`.
import { createContext, type ComponentChildren } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import {
  readRightPanelOpen,
  readSidePanelWidth,
  readSidebarWidth,
  SIDE_PANEL_MIN,
  SIDEBAR_MIN,
  writeRightPanelOpen,
  writeSidePanelWidth,
  writeSidebarWidth,
} from "../storage/layout";
import {
  clampSidePanelWidth,
  clampSidebarWidth,
  defaultSidePanelWidth,
  keyResize,
  layoutMode,
  openPanel,
  openSidebar,
  panelTabCeiling,
  visibleAreas,
  type PanelTab,
  type SideAreas,
} from "./layout";
import type { Listen } from "../ui/signal";

export interface ShellLayoutControls {
  drawers: boolean;
  sidebarVisible: boolean;
  panelVisible: boolean;
  /** The right-hand panel can open at this width. */
  panelAvailable: boolean;
  setSidebarOpen(open: boolean): void;
  setPanelOpen(open: boolean): void;
}

/** The narrowest the conversation gets while the panel still has width to give. */
const READABLE_MEASURE = "60ch";

export const ShellLayoutContext = createContext<ShellLayoutControls | null>(null);

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => globalThis.innerWidth ?? 1440);
  useEffect(() => {
    const on = () => setWidth(globalThis.innerWidth);
    globalThis.addEventListener("resize", on);
    return () => globalThis.removeEventListener("resize", on);
  }, []);
  return width;
}

interface HandleProps {
  label: string;
  value: number;
  min: number;
  max: number;
  /** The key that makes the area wider. */
  growKey: "ArrowRight" | "ArrowLeft";
  onChange: (width: number) => void;
}

/** A keyboard- and pointer-operable splitter. */
export function ResizeHandle({ label, value, min, max, growKey, onChange }: HandleProps) {
  const drag = useRef<{ startX: number; startWidth: number } | null>(null);
  const end = () => {
    drag.current = null;
  };
  return (
    <div
      class="resize-handle"
      role="separator"
      aria-orientation="vertical"
      data-handle={label}
      aria-valuenow={Math.round(value)}
      aria-valuemin={min}
      aria-valuemax={max}
      tabIndex={0}
      onKeyDown={(ev) => {
        const next = keyResize(ev.key, value, growKey);
        if (next === null) return;
        ev.preventDefault();
        onChange(next);
      }}
      onPointerDown={(ev) => {
        drag.current = { startX: ev.clientX, startWidth: value };
        (ev.currentTarget as Element).setPointerCapture?.(ev.pointerId);
      }}
      onPointerMove={(ev) => {
        if (!drag.current) return;
        const dx = ev.clientX - drag.current.startX;
        onChange(drag.current.startWidth + (growKey === "ArrowRight" ? dx : -dx));
      }}
      onPointerUp={end}
      onPointerCancel={end}
    />
  );
}

export interface ShellLayoutProps {
  sidebar: ComponentChildren;
  panel: ComponentChildren;
  panelTab: PanelTab;
  /** Heard when something asks to show a panel view: the panel opens where it can. */
  panelRevealed?: Listen<unknown>;
  /** The main column, with access to the layout's operations. */
  children: ComponentChildren;
}

export function ShellLayout(props: ShellLayoutProps) {
  const windowWidth = useWindowWidth();
  const mode = layoutMode(windowWidth);
  const [sidebarWidth, setSidebarWidth] = useState(readSidebarWidth);
  const [panelWidth, setPanelWidth] = useState(readSidePanelWidth);
  const [areas, setAreas] = useState<SideAreas>(() => ({
    sidebarOpen: false,
    panelOpen: readRightPanelOpen(),
  }));
  const shown = visibleAreas(areas, mode);

  const update = (next: SideAreas) => {
    if (next.panelOpen !== areas.panelOpen) writeRightPanelOpen(next.panelOpen);
    setAreas(next);
  };

  const sidebarPx = clampSidebarWidth(sidebarWidth, windowWidth);
  const containerWidth = windowWidth - (mode.drawers ? 0 : sidebarPx);
  const panelMax = Math.max(
    SIDE_PANEL_MIN,
    Math.min(panelTabCeiling(props.panelTab), containerWidth - 480),
  );
  const panelPx =
    panelWidth === null
      ? defaultSidePanelWidth(props.panelTab, containerWidth)
      : clampSidePanelWidth(panelWidth, props.panelTab, containerWidth);

  // Without a stored width the panel takes its natural width, within the same limits. Either
  // way it gives up width before the conversation falls below a readable measure at the
  // current font size (60 characters), down to its own minimum.
  const readable = `max(${SIDE_PANEL_MIN}px, 100% - ${mode.drawers ? 0 : sidebarPx + 10}px - ${READABLE_MEASURE})`;
  const panelStyle =
    panelPx === null
      ? { maxWidth: `min(${panelMax}px, ${readable})` }
      : { width: `${panelPx}px`, maxWidth: readable };

  const controls = useMemo<ShellLayoutControls>(
    () => ({
      drawers: mode.drawers,
      sidebarVisible: shown.sidebar,
      panelVisible: shown.panel,
      panelAvailable: !mode.panelClosed,
      setSidebarOpen: (open) => update(openSidebar(areas, open, mode)),
      setPanelOpen: (open) => update(openPanel(areas, open, mode)),
    }),
    [areas, mode.drawers, mode.panelClosed, shown.sidebar, shown.panel],
  );

  // A view asked to be shown (a path clicked in a message, unsaved edits to look at): open the
  // panel where the window has room for one.
  const { panelRevealed } = props;
  useEffect(
    () =>
      panelRevealed?.(() => {
        if (!mode.panelClosed) controls.setPanelOpen(true);
      }),
    [panelRevealed, controls, mode.panelClosed],
  );

  const drawerOpen = mode.drawers && (shown.sidebar || shown.panel);
  useEffect(() => {
    if (!drawerOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || document.querySelector(".modal-backdrop"))
        return;
      update({ sidebarOpen: false, panelOpen: shown.panel ? false : areas.panelOpen });
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [drawerOpen, areas, shown.panel]);

  return (
    <ShellLayoutContext.Provider value={controls}>
      <div class={`shell${mode.drawers ? " shell--drawers" : ""}`}>
        {shown.sidebar && (
          <aside
            class={`shell__sidebar${mode.drawers ? " shell__drawer" : ""}`}
            style={{ width: `${sidebarPx}px` }}
          >
            {props.sidebar}
          </aside>
        )}
        {shown.sidebar && !mode.drawers && (
          <ResizeHandle
            label="sidebar"
            value={sidebarPx}
            min={SIDEBAR_MIN}
            max={clampSidebarWidth(Number.MAX_SAFE_INTEGER, windowWidth)}
            growKey="ArrowRight"
            onChange={(w) => {
              const next = clampSidebarWidth(w, windowWidth);
              setSidebarWidth(next);
              writeSidebarWidth(next);
            }}
          />
        )}
        <div class="shell__main">{props.children}</div>
        {mode.drawers && (shown.sidebar || shown.panel) && (
          // A click beside an open drawer closes it, as Escape does.
          <div
            class="shell__scrim"
            aria-hidden="true"
            onMouseDown={() =>
              update({ sidebarOpen: false, panelOpen: shown.panel ? false : areas.panelOpen })
            }
          />
        )}
        {shown.panel && !mode.drawers && (
          <ResizeHandle
            label="panel"
            value={panelPx ?? SIDE_PANEL_MIN}
            min={SIDE_PANEL_MIN}
            max={panelMax}
            growKey="ArrowLeft"
            onChange={(w) => {
              const next = clampSidePanelWidth(w, props.panelTab, containerWidth);
              setPanelWidth(next);
              writeSidePanelWidth(next);
            }}
          />
        )}
        {shown.panel && (
          <aside
            class={`shell__panel${mode.drawers ? " shell__drawer shell__drawer--right" : ""}`}
            style={panelStyle}
          >
            {props.panel}
          </aside>
        )}
      </div>
    </ShellLayoutContext.Provider>
  );
}
