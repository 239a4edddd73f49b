// The right-hand panel's views. The chosen one lives for the run; the
// layout takes its width ceiling from it.
import type { ComponentChildren } from "preact";
import { createStore } from "../ui/store";
import type { PanelTab } from "./layout";
import { VIEW_ACTIVITY } from "./texts";

export interface PanelView {
  id: PanelTab;
  label: string;
  render: () => ComponentChildren;
}

export const PANEL_VIEW_LABELS: Record<string, string> = { activity: VIEW_ACTIVITY };

/** The view shown in the right-hand panel. */
export const currentPanelView = createStore<PanelTab>("activity");

/** The chosen view when it exists, else the first one. */
export function shownView(views: readonly PanelView[], chosen: PanelTab): PanelView | null {
  return views.find((v) => v.id === chosen) ?? views[0] ?? null;
}
