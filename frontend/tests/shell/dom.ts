import { options, render, type ComponentChild, type VNode } from "preact";
import { act } from "preact/test-utils";
import { onTestFinished } from "vitest";

/**
 * The outer limit of `vi.waitFor` on the page: its 1 s default fails on a busy machine. Below the
 * heavy tests' 60 s, so a wait that never ends reports its own last failure.
 */
export const PAGE_WAIT = { timeout: 45_000 } as const;

/**
 * Renders into a fresh container of the test document; the tree is unmounted
 * when the test ends, so its effects' timers and listeners end with it.
 */
export function mount(node: ComponentChild) {
  const root = document.createElement("div");
  document.body.appendChild(root);
  act(() => {
    render(node, root);
  });
  let mounted = true;
  const unmount = () => {
    if (!mounted) return;
    mounted = false;
    act(() => render(null, root));
    root.remove();
  };
  onTestFinished(unmount);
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
    unmount,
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
