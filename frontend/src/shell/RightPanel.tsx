// The right-hand panel: a switch among its views and the chosen view.
import type { PanelTab } from "./layout";
import { shownView, type PanelView } from "./panelViews";
import { PANEL_VIEWS_LABEL } from "./texts";

export interface RightPanelProps {
  views: readonly PanelView[];
  /** The chosen view; the first one when it is not among `views`. */
  chosen: PanelTab;
  onChoose: (id: PanelTab) => void;
}

export function RightPanel({ views, chosen, onChoose }: RightPanelProps) {
  const view = shownView(views, chosen);
  return (
    <div class="right-panel">
      {views.length > 1 && (
        <div class="tabs right-panel__views" role="tablist" aria-label={PANEL_VIEWS_LABEL}>
          {views.map((v) => (
            <button
              type="button"
              role="tab"
              key={v.id}
              aria-selected={v.id === view?.id}
              class={
                v.id === view?.id ? "right-panel__view right-panel__view--on" : "right-panel__view"
              }
              onClick={() => onChoose(v.id)}
            >
              {v.label}
            </button>
          ))}
        </div>
      )}
      {views.length === 1 && <h2 class="right-panel__title">{view?.label}</h2>}
      <div class="right-panel__body" role={views.length > 1 ? "tabpanel" : undefined}>
        {view?.render()}
      </div>
    </div>
  );
}
