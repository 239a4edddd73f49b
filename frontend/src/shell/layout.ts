// Layout limits and breakpoints of the window.
import { SIDE_PANEL_MIN, SIDEBAR_MAX, SIDEBAR_MIN } from "../storage/layout";

export const DRAWER_BREAKPOINT = 1080;
export const PANEL_CLOSED_BREAKPOINT = 820;
export const SIDEBAR_STEP = 20;
const SHELL_RESERVE = 913;
const CONTAINER_RESERVE = 480;

export type PanelTab = "preview" | "files" | (string & {});

/** Sidebar width kept between 260 and min(520, shell width − 913). */
export function clampSidebarWidth(width: number, shellWidth: number): number {
  const max = Math.max(SIDEBAR_MIN, Math.min(SIDEBAR_MAX, shellWidth - SHELL_RESERVE));
  return Math.min(max, Math.max(SIDEBAR_MIN, width));
}

/** The right-hand panel's ceiling for a tab: 640 preview, 780 files, 900 otherwise. */
export const panelTabCeiling = (tab: PanelTab) =>
  tab === "preview" ? 640 : tab === "files" ? 780 : 900;

/**
 * The right-hand panel's width before the user sets one: the files view (a tree beside a
 * preview, whose content has no useful width of its own) takes its ceiling within the limits;
 * the other views are as wide as their content (null).
 */
export const defaultSidePanelWidth = (tab: PanelTab, containerWidth: number): number | null =>
  tab === "files" ? clampSidePanelWidth(panelTabCeiling(tab), tab, containerWidth) : null;

/** Right-hand panel width kept between 340 and min(tab ceiling, container width − 480). */
export function clampSidePanelWidth(width: number, tab: PanelTab, containerWidth: number): number {
  const max = Math.max(
    SIDE_PANEL_MIN,
    Math.min(panelTabCeiling(tab), containerWidth - CONTAINER_RESERVE),
  );
  return Math.min(max, Math.max(SIDE_PANEL_MIN, width));
}

export interface LayoutMode {
  /** Sidebar and right-hand panel are drawers; opening one closes the other. */
  drawers: boolean;
  /** The right-hand panel cannot be open at this width. */
  panelClosed: boolean;
}
export const layoutMode = (windowWidth: number): LayoutMode => ({
  drawers: windowWidth <= DRAWER_BREAKPOINT,
  panelClosed: windowWidth <= PANEL_CLOSED_BREAKPOINT,
});

/** New width after an arrow key on a resize handle, or null for other keys. */
export function keyResize(
  key: string,
  width: number,
  growKey: "ArrowRight" | "ArrowLeft",
): number | null {
  if (key === growKey) return width + SIDEBAR_STEP;
  if (key === (growKey === "ArrowRight" ? "ArrowLeft" : "ArrowRight")) return width - SIDEBAR_STEP;
  return null;
}

/** Which side areas the user has open. In wide windows the sidebar is always shown. */
export interface SideAreas {
  sidebarOpen: boolean;
  panelOpen: boolean;
}

/** What is drawn for `areas` at `mode`: the panel never at the narrowest widths, drawers never together. */
export function visibleAreas(
  areas: SideAreas,
  mode: LayoutMode,
): { sidebar: boolean; panel: boolean } {
  if (!mode.drawers) return { sidebar: true, panel: areas.panelOpen && !mode.panelClosed };
  return {
    sidebar: areas.sidebarOpen,
    panel: areas.panelOpen && !mode.panelClosed && !areas.sidebarOpen,
  };
}

/** Opening one drawer closes the other. */
export function openSidebar(areas: SideAreas, open: boolean, mode: LayoutMode): SideAreas {
  return open && mode.drawers
    ? { sidebarOpen: true, panelOpen: false }
    : { ...areas, sidebarOpen: open };
}
export function openPanel(areas: SideAreas, open: boolean, mode: LayoutMode): SideAreas {
  return open && mode.drawers
    ? { sidebarOpen: false, panelOpen: true }
    : { ...areas, panelOpen: open };
}
