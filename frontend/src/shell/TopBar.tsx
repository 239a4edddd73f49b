// The window's top bar: the sidebar toggle while the sidebar is a drawer, the screens' controls
// in the forms the room rule gives them (label, icon, or inside the overflow menu), and the
// right-hand panel toggle. The bar measures its own width and an em of its font.
import type { VNode } from "preact";
import { useContext, useLayoutEffect, useRef, useState } from "preact/hooks";
import { Ellipsis, PanelLeft, PanelRight } from "lucide-preact";
import { Popover } from "../ui/Popover";
import { ShellLayoutContext } from "./Layout";
import { TOGGLE_PANEL, TOGGLE_SIDEBAR, TOP_BAR_MORE } from "./texts";
import { BASE_FONT_PX, topBarRoom, type TopBarForm, type TopBarRoomItem } from "./topBarRoom";

export interface TopBarItem extends TopBarRoomItem {
  render: (form: TopBarForm) => VNode | null;
}

/** The controls' room in px and the font scale, followed as the window and the font change. */
function useRoom() {
  const controls = useRef<HTMLDivElement>(null);
  const em = useRef<HTMLSpanElement>(null);
  const [room, setRoom] = useState({ width: 0, scale: 1 });
  useLayoutEffect(() => {
    const measure = () => {
      const width = controls.current?.clientWidth ?? 0;
      const scale = (em.current?.offsetWidth ?? BASE_FONT_PX) / BASE_FONT_PX || 1;
      setRoom((r) => (r.width === width && r.scale === scale ? r : { width, scale }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    if (controls.current) observer.observe(controls.current);
    if (em.current) observer.observe(em.current);
    return () => observer.disconnect();
  }, []);
  return { controls, em, room };
}

export function TopBar({ items = [] }: { items?: TopBarItem[] }) {
  const layout = useContext(ShellLayoutContext);
  const { controls, em, room } = useRoom();
  const [menuOpen, setMenuOpen] = useState(false);
  const forms = room.width ? topBarRoom(items, room.width, room.scale) : {};
  const inMenu = items.filter((i) => forms[i.id] === "menu");
  return (
    <div class="top-bar">
      <span class="sizer" ref={em} aria-hidden="true" />
      {layout?.drawers && (
        <button
          type="button"
          class="icon-button top-bar__sidebar"
          data-sidebar-toggle
          aria-label={TOGGLE_SIDEBAR}
          title={TOGGLE_SIDEBAR}
          aria-pressed={layout.sidebarVisible}
          onClick={() => layout.setSidebarOpen(!layout.sidebarVisible)}
        >
          <PanelLeft size="1.15em" aria-hidden="true" />
        </button>
      )}
      <div class="top-bar__controls" ref={controls}>
        {items.map(
          (i) =>
            forms[i.id] !== "menu" && (
              <div
                key={i.id}
                class="top-bar__item"
                data-item={i.id}
                data-form={forms[i.id] ?? "label"}
              >
                {i.render(forms[i.id] ?? "label")}
              </div>
            ),
        )}
        {inMenu.length > 0 && (
          <div class="top-bar__more">
            <button
              type="button"
              class="icon-button"
              aria-label={TOP_BAR_MORE}
              title={TOP_BAR_MORE}
              aria-haspopup="dialog"
              aria-expanded={menuOpen}
              onClick={() => setMenuOpen(!menuOpen)}
            >
              <Ellipsis size="1.15em" aria-hidden="true" />
            </button>
            {menuOpen && (
              <Popover label={TOP_BAR_MORE} class="menu" onClose={() => setMenuOpen(false)}>
                {inMenu.map((i) => i.render("menu"))}
              </Popover>
            )}
          </div>
        )}
      </div>
      {layout?.panelAvailable && (
        <button
          type="button"
          class="icon-button top-bar__panel"
          aria-label={TOGGLE_PANEL}
          title={TOGGLE_PANEL}
          aria-pressed={layout.panelVisible}
          onClick={() => layout.setPanelOpen(!layout.panelVisible)}
        >
          <PanelRight size="1.15em" aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
