import { render, type ComponentChild } from "preact";
import { act } from "preact/test-utils";

/** Renders into a fresh container of the test document. */
export function mount(node: ComponentChild) {
  const root = document.createElement("div");
  document.body.appendChild(root);
  act(() => {
    render(node, root);
  });
  return {
    root,
    text: () => root.textContent ?? "",
    button: (label: string) => {
      const b = [...root.querySelectorAll("button")].find(
        (x) => x.textContent === label || x.getAttribute("aria-label") === label,
      );
      if (!b) throw new Error(`no button ${label} in: ${root.innerHTML}`);
      return b as HTMLButtonElement;
    },
    unmount: () => {
      act(() => render(null, root));
      root.remove();
    },
  };
}

export async function flush() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}
