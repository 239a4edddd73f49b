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

/** Grows each time something asks to show a view, so the layout opens the panel. */
export const panelRevealed = createStore(0);

/** Shows a view in the right-hand panel, opening the panel where the window has room for it. */
export function revealPanelView(id: PanelTab): void {
  currentPanelView.set(id);
  panelRevealed.set((n) => n + 1);
}

/** The chosen view when it exists, else the first one. */
export function shownView(views: readonly PanelView[], chosen: PanelTab): PanelView | null {
  return views.find((v) => v.id === chosen) ?? views[0] ?? null;
}
