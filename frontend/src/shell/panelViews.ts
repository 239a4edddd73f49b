// The right-hand panel's views. The chosen one lives for the run (the
// page's wiring holds it); the layout takes its width ceiling from it.
import type { ComponentChildren } from "preact";
import type { PanelTab } from "./layout";
import { VIEW_ACTIVITY } from "./texts";

export interface PanelView {
  id: PanelTab;
  label: string;
  render: () => ComponentChildren;
}

export const PANEL_VIEW_LABELS: Record<string, string> = { activity: VIEW_ACTIVITY };

/** The chosen view when it exists, else the first one. */
export function shownView(views: readonly PanelView[], chosen: PanelTab): PanelView | null {
  return views.find((v) => v.id === chosen) ?? views[0] ?? null;
}
