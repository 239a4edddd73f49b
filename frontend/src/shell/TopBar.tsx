// The window's top bar: the sidebar toggle while the sidebar is a drawer,
// the screens' controls, and the right-hand panel toggle.
import type { ComponentChildren } from "preact";
import { useContext } from "preact/hooks";
import { PanelLeft, PanelRight } from "lucide-preact";
import { ShellLayoutContext } from "./Layout";
import { TOGGLE_PANEL, TOGGLE_SIDEBAR } from "./texts";

export function TopBar({ children }: { children?: ComponentChildren }) {
  const layout = useContext(ShellLayoutContext);
  return (
    <div class="top-bar">
      {layout?.drawers && (
        <button
          type="button"
          class="top-bar__toggle top-bar__sidebar"
          data-sidebar-toggle
          aria-label={TOGGLE_SIDEBAR}
          title={TOGGLE_SIDEBAR}
          aria-pressed={layout.sidebarVisible}
          onClick={() => layout.setSidebarOpen(!layout.sidebarVisible)}
        >
          <PanelLeft size={16} aria-hidden="true" />
        </button>
      )}
      <div class="top-bar__controls">{children}</div>
      {layout?.panelAvailable && (
        <button
          type="button"
          class="top-bar__toggle top-bar__panel"
          aria-label={TOGGLE_PANEL}
          title={TOGGLE_PANEL}
          aria-pressed={layout.panelVisible}
          onClick={() => layout.setPanelOpen(!layout.panelVisible)}
        >
          <PanelRight size={16} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
