// The top bar's room rule: for a bar width and a font scale, which controls keep their labels,
// which show only their icons and which sit in the overflow menu.
import { describe, expect, it } from "vitest";
import { placeBelow } from "../../src/ui/placement";
import { textEm, topBarRoom, type TopBarRoomItem } from "../../src/shell/topBarRoom";

// As the page builds them: "Conectar ao Ruvo", the project block, the model, the thinking level.
const CONNECT: TopBarRoomItem = {
  id: "connect",
  priority: 70,
  label: textEm(16) + 2.6,
  icon: 2.4,
  menu: false,
};
const PROJECT: TopBarRoomItem = { id: "project", priority: 10, label: 20, icon: 5, menu: true };
const MODEL: TopBarRoomItem = { id: "model", priority: 90, label: 20, icon: 9, menu: false };
const THINKING: TopBarRoomItem = { id: "thinking", priority: 60, label: 13, icon: 7, menu: false };
const BAR = [CONNECT, PROJECT, MODEL, THINKING];

describe("top bar room", () => {
  it.each([
    // width px, font scale, connect, project, model, thinking
    [1000, 1, "label", "label", "label", "label"],
    [1200, 0.8, "label", "label", "label", "label"],
    [800, 1, "label", "icon", "label", "label"],
    [700, 1, "label", "icon", "label", "icon"],
    [800, 1.4, "icon", "icon", "label", "icon"],
    [400, 1, "icon", "icon", "icon", "icon"],
    [400, 1.4, "icon", "menu", "icon", "icon"],
    [100, 1.4, "icon", "menu", "icon", "icon"],
  ] as const)("%i px at %f: %s, %s, %s, %s", (width, scale, connect, project, model, thinking) => {
    expect(topBarRoom(BAR, width, scale)).toEqual({ connect, project, model, thinking });
  });

  it("keeps the model's label longest and moves only what may go into the menu", () => {
    const bar = [PROJECT, MODEL, THINKING];
    // Just wide enough for the model's label with every other control as an icon.
    const em = 5 + 20 + 7 + 2 * 0.6;
    expect(topBarRoom(bar, em * 14, 1)).toEqual({
      project: "icon",
      model: "label",
      thinking: "icon",
    });
    expect(topBarRoom(bar, (em - 0.1) * 14, 1).model).toBe("icon");
    expect(topBarRoom(bar, 0, 1)).toEqual({ project: "menu", model: "icon", thinking: "icon" });
  });

  it("draws the same forms for the same room in em whatever the scale", () => {
    for (const em of [20, 35, 50, 70])
      expect(topBarRoom(BAR, em * 14 * 1.4, 1.4)).toEqual(topBarRoom(BAR, em * 14, 1));
  });
});

describe("floating boxes stay inside the window", () => {
  const view = { width: 1000, height: 800 };
  it.each([
    // anchor, box, expected
    [{ left: 100, top: 10, width: 80, height: 30 }, { width: 300, height: 200 }, [100, 46, 746]],
    // Near the right edge: moved left to end 8 px inside.
    [{ left: 900, top: 10, width: 80, height: 30 }, { width: 300, height: 200 }, [692, 46, 746]],
    // Wider than the window: from the left margin.
    [{ left: 400, top: 10, width: 80, height: 30 }, { width: 1400, height: 200 }, [8, 46, 746]],
    // No room below, more above: above the anchor.
    [{ left: 100, top: 700, width: 80, height: 30 }, { width: 300, height: 200 }, [100, 494, 686]],
  ])("%o with %o", (anchor, size, [left, top, maxHeight]) => {
    expect(placeBelow(anchor, size, view)).toEqual({ left, top, maxHeight });
  });
});
