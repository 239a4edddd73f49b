// @vitest-environment happy-dom
import { useContext } from "preact/hooks";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import {
  clampSidePanelWidth,
  clampSidebarWidth,
  defaultSidePanelWidth,
  layoutMode,
  openPanel,
  openSidebar,
  visibleAreas,
} from "../../src/shell/layout";
import { ShellLayout, ShellLayoutContext, type ShellLayoutControls } from "../../src/shell/Layout";
import { usePanelOpen, type PanelOpenState } from "../../src/shell/panels";
import {
  KEY_RIGHT_PANEL_OPEN,
  KEY_SIDEBAR_WIDTH,
  KEY_SIDE_PANEL_WIDTH,
} from "../../src/storage/keys";
import { mount } from "./dom";

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});

function setWidth(px: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: px });
}

describe("layout limits", () => {
  it.each([
    [100, 1440, 260],
    [400, 1440, 400],
    [600, 1440, 520],
    [500, 1300, 387],
    [300, 1100, 260],
  ])("sidebar %d at shell %d → %d", (w, shell, out) => {
    expect(clampSidebarWidth(w, shell)).toBe(out);
  });

  it.each([
    [1000, "preview", 1440, 640],
    [1000, "files", 1440, 780],
    [1000, "activity", 1600, 900],
    [1000, "activity", 1000, 520],
    [100, "files", 1440, 340],
    [500, "files", 700, 340],
  ])("panel %d on tab %s in container %d → %d", (w, tab, container, out) => {
    expect(clampSidePanelWidth(w, tab, container)).toBe(out);
  });

  it.each([
    ["files", 1330, 780],
    ["files", 900, 420],
    ["activity", 1330, null],
  ])(
    "before the user sets one, the panel on tab %s in container %d is %s wide",
    (tab, container, out) => {
      expect(defaultSidePanelWidth(tab, container)).toBe(out);
    },
  );

  it("drawers are exclusive at 1,080 px or less and the panel is closed at 820 px or less", () => {
    const wide = layoutMode(1081);
    const narrow = layoutMode(1080);
    const tiny = layoutMode(820);
    expect(visibleAreas({ sidebarOpen: false, panelOpen: true }, wide)).toEqual({
      sidebar: true,
      panel: true,
    });
    let areas = openPanel({ sidebarOpen: false, panelOpen: false }, true, narrow);
    expect(visibleAreas(areas, narrow)).toEqual({ sidebar: false, panel: true });
    areas = openSidebar(areas, true, narrow);
    expect(visibleAreas(areas, narrow)).toEqual({ sidebar: true, panel: false });
    expect(visibleAreas({ sidebarOpen: false, panelOpen: true }, tiny)).toEqual({
      sidebar: false,
      panel: false,
    });
  });
});

describe("shell layout", () => {
  let controls: ShellLayoutControls | null = null;
  function Probe() {
    controls = useContext(ShellLayoutContext);
    return null;
  }

  it("resizes the sidebar with the arrow keys within its bounds and stores the width", () => {
    setWidth(1440);
    localStorage.setItem(KEY_SIDEBAR_WIDTH, "500");
    const view = mount(
      <ShellLayout sidebar={<p>lateral</p>} panel={<p>painel</p>} panelTab="files">
        <Probe />
      </ShellLayout>,
    );
    const handle = view.root.querySelector('[data-handle="sidebar"]') as HTMLElement;
    expect(handle.getAttribute("aria-valuenow")).toBe("500");
    expect(handle.getAttribute("aria-valuemax")).toBe("520");
    for (let i = 0; i < 3; i += 1)
      act(() => {
        handle.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
      });
    expect(localStorage.getItem(KEY_SIDEBAR_WIDTH)).toBe("520");
    act(() => {
      handle.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true }));
    });
    expect(localStorage.getItem(KEY_SIDEBAR_WIDTH)).toBe("500");
    expect((view.root.querySelector(".shell__sidebar") as HTMLElement).style.width).toBe("500px");
  });

  it("keeps the panel width within its tab's ceiling and remembers the panel's open state", () => {
    setWidth(1440);
    localStorage.setItem(KEY_RIGHT_PANEL_OPEN, "true");
    localStorage.setItem(KEY_SIDE_PANEL_WIDTH, "700");
    const view = mount(
      <ShellLayout sidebar={<p>lateral</p>} panel={<p>painel</p>} panelTab="preview">
        <Probe />
      </ShellLayout>,
    );
    const panel = view.root.querySelector(".shell__panel") as HTMLElement;
    expect(panel.style.width).toBe("640px");
    const handle = view.root.querySelector('[data-handle="panel"]') as HTMLElement;
    act(() => {
      handle.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
    });
    expect(localStorage.getItem(KEY_SIDE_PANEL_WIDTH)).toBe("620");
    act(() => controls!.setPanelOpen(false));
    expect(view.root.querySelector(".shell__panel")).toBeNull();
    expect(localStorage.getItem(KEY_RIGHT_PANEL_OPEN)).toBe("false");
  });

  it("at 1,000 px opening the sidebar drawer closes the panel drawer", () => {
    setWidth(1000);
    localStorage.setItem(KEY_RIGHT_PANEL_OPEN, "true");
    const view = mount(
      <ShellLayout sidebar={<p>lateral</p>} panel={<p>painel</p>} panelTab="files">
        <Probe />
      </ShellLayout>,
    );
    expect(view.text()).toBe("painel");
    act(() => controls!.setSidebarOpen(true));
    expect(view.text()).toBe("lateral");
    act(() => controls!.setPanelOpen(true));
    expect(view.text()).toBe("painel");
    expect(view.root.querySelectorAll('[role="separator"]')).toHaveLength(0);
  });
});

describe("collapsible panels", () => {
  let panel: PanelOpenState | null = null;
  function Panel({ forced }: { forced: boolean }) {
    panel = usePanelOpen("ruvo-studio:panel-goal-open", false, forced);
    return <p>{panel.open ? "aberto" : "fechado"}</p>;
  }

  it("a forced panel opens without touching the stored value; revealing stores true", () => {
    const view = mount(<Panel forced={true} />);
    expect(view.text()).toBe("aberto");
    expect(localStorage.getItem("ruvo-studio:panel-goal-open")).toBeNull();
    view.unmount();
    const plain = mount(<Panel forced={false} />);
    expect(plain.text()).toBe("fechado");
    act(() => panel!.reveal());
    expect(plain.text()).toBe("aberto");
    expect(localStorage.getItem("ruvo-studio:panel-goal-open")).toBe("true");
    act(() => panel!.toggle());
    expect(localStorage.getItem("ruvo-studio:panel-goal-open")).toBe("false");
  });
});
