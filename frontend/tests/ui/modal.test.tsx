// @vitest-environment happy-dom
import { useState } from "preact/hooks";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { Modal } from "../../src/ui/Modal";
import { flush, mount } from "../shell/dom";

// A dialog whose control turns itself off at its limit, as "Aumentar fonte" does, or goes away,
// as a login's cancel button does when the login ends.
function Sized(props: { onCancel: () => void; how: "disable" | "remove" }) {
  const [atLimit, setAtLimit] = useState(false);
  return (
    <Modal eyebrow="VELMO" title="Aparência" labelId="t" onCancel={props.onCancel}>
      {(props.how === "disable" || !atLimit) && (
        <button type="button" data-autofocus disabled={atLimit} onClick={() => setAtLimit(true)}>
          Aumentar fonte
        </button>
      )}
    </Modal>
  );
}

describe("a dialog keeps the focus", () => {
  it.each(["disable", "remove"] as const)(
    "when its focused control is %sd, and Escape from the page closes it",
    async (how) => {
      let cancelled = 0;
      const view = mount(<Sized how={how} onCancel={() => (cancelled += 1)} />);
      const dialog = view.root.querySelector<HTMLElement>(".modal")!;
      const grow = view.button("Aumentar fonte");
      expect(dialog.contains(document.activeElement)).toBe(true);
      act(() => grow.click());
      await flush();
      await flush();
      expect(dialog.contains(document.activeElement)).toBe(true);

      // Even from the page itself (focus moved out by a script), Escape reaches the dialog.
      (document.activeElement as HTMLElement).blur();
      document.body.focus();
      act(() => {
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      });
      expect(cancelled).toBe(1);
      view.unmount();
    },
  );
});
