import { options, render, type ComponentChild, type VNode } from "preact";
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

/** Records the components drawn from now until `stop`, by name (a component kept as it was counts too). */
export function recordDrawn(): { stop(): string[] } {
  const names: string[] = [];
  const before = options.diffed;
  options.diffed = (vnode: VNode) => {
    if (typeof vnode.type === "function") names.push(vnode.type.name);
    before?.(vnode);
  };
  return {
    stop() {
      options.diffed = before;
      return names;
    },
  };
}
