// @vitest-environment happy-dom
import { useState } from "preact/hooks";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { Popover } from "../../src/ui/Popover";
import { flush, mount } from "../shell/dom";

// A "⋯" button whose menu runs an item after closing, and a field beside it.
function Menu() {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button type="button" onClick={() => setOpen(true)}>
        Ações
      </button>
      <input aria-label="Busca" />
      {open && (
        <Popover label="Ações" onClose={() => setOpen(false)}>
          <button type="button" onClick={() => setOpen(false)}>
            Renomear
          </button>
        </Popover>
      )}
    </div>
  );
}

const escape = () =>
  document.activeElement!.dispatchEvent(
    new KeyboardEvent("keydown", { key: "Escape", bubbles: true }),
  );

describe("a popover hands the focus back", () => {
  it.each([
    ["Escape", escape],
    ["a chosen item", () => (document.activeElement as HTMLElement).click()],
  ])("to its opener when closed by %s", async (_how, close) => {
    const view = mount(<Menu />);
    const opener = view.button("Ações");
    opener.focus();
    act(() => opener.click());
    await flush();
    expect(document.activeElement?.textContent).toBe("Renomear");
    act(() => close());
    await flush();
    expect(view.root.querySelector(".popover")).toBeNull();
    expect(document.activeElement).toBe(opener);
    view.unmount();
  });

  it("but leaves it where a click outside put it", async () => {
    const view = mount(<Menu />);
    const opener = view.button("Ações");
    opener.focus();
    act(() => opener.click());
    await flush();
    const field = view.root.querySelector("input")!;
    act(() => {
      field.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      field.focus();
    });
    await flush();
    expect(view.root.querySelector(".popover")).toBeNull();
    expect(document.activeElement).toBe(field);
    view.unmount();
  });
});

describe("a menu in a popover", () => {
  it("walks its enabled items with the arrows, wrapping at both ends", async () => {
    const view = mount(
      <Popover label="Ações" onClose={() => {}}>
        <div role="menu">
          <button type="button" role="menuitem">
            Fixar
          </button>
          <button type="button" role="menuitem" disabled>
            Arquivar
          </button>
          <button type="button" role="menuitem">
            Renomear
          </button>
        </div>
      </Popover>,
    );
    await flush();
    const press = (key: string) =>
      act(() => {
        document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      });
    const focused = () => document.activeElement?.textContent;
    expect(focused()).toBe("Fixar");
    press("ArrowDown");
    expect(focused()).toBe("Renomear");
    press("ArrowDown");
    expect(focused()).toBe("Fixar");
    press("ArrowUp");
    expect(focused()).toBe("Renomear");
    view.unmount();
  });
});
