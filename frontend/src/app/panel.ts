// The right-hand panel's chosen view, shared by the features that show one.
import type { PanelTab } from "../shell/layout";
import type { Store } from "../ui/store";
import type { PageEvents } from "./events";

/** Shows a view in the right-hand panel, opening the panel where the window has room for it. */
export function revealPanelView(
  w: { panelView: Store<PanelTab>; events: PageEvents },
  id: PanelTab,
): void {
  w.panelView.set(id);
  w.events.panelRevealed.emit(id);
}
