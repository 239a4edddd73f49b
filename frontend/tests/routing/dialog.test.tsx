// @vitest-environment happy-dom
// @module-tag heavy
// "Modo automático" on screen: the key's life, the marks and buttons by
// the key's source, the text without a protected store, and activation
// held back while a step remains.
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import type { AutoRouterStatus } from "../../src/contract/commands.gen";
import type { ModelEntry } from "../../src/models/model";
import AutoRoutingDialog from "../../src/routing/AutoRoutingDialog";
import { RoutingController } from "../../src/routing/controller";
import { RoutingDialogController } from "../../src/routing/dialog";
import * as T from "../../src/routing/texts";
import { KEY_AUTO_ROUTING } from "../../src/storage";
import { createStore } from "../../src/ui/store";
import { MemoryStore, counter } from "../composer/memoryStore";
import { flush, mount } from "../shell/dom";

afterEach(() => {
  document.body.innerHTML = "";
});

const MODELS: ModelEntry[] = [
  { provider: "b", id: "m1" },
  { provider: "a", id: "m2" },
];

function setup(status: AutoRouterStatus, desktop = true, models = MODELS) {
  const store = new MemoryStore();
  const keys: string[] = [];
  const routing = new RoutingController<never>({
    session: createStore({ status: "pronto" } as never),
    models: () => models,
    classify: () => Promise.reject(new Error("x")),
    benchmarks: async () => ({ stale: false }),
    setModel: async () => {},
    setThinking: async () => {},
    sendPrompt: async () => {},
    workerRouting: null,
    warn: () => {},
    newId: counter("d-"),
    now: () => 1,
    store,
  });
  let current = status;
  const dialog = new RoutingDialogController({
    routing,
    models: () => models,
    status: async () => current,
    saveKey: async (key) => {
      keys.push(key);
      if (key.length < 8) throw new Error("A chave informada é curta demais.");
      return (current = {
        configured: true,
        source: "windows-secure-storage",
        storageAvailable: true,
      });
    },
    removeKey: async () => (current = { ...current, configured: false, source: null }),
    test: async () => ({
      tier: "light",
      proposedTier: "light",
      benchmarkCategory: "coding",
      inputTokens: 12,
      costUsd: 0.0000123,
      durationMs: 80,
      model: "vav",
      source: "vav",
    }),
  });
  const show = () =>
    mount(
      <AutoRoutingDialog
        dialog={dialog}
        models={models}
        picker={{
          favorites: [],
          loading: false,
          error: null,
          toggleFavorite: () => {},
          refresh: () => {},
        }}
        desktop={desktop}
        onClose={() => {}}
      />,
    );
  return { store, keys, dialog, show };
}

const keyInput = (root: HTMLElement) =>
  root.querySelector<HTMLInputElement>("input[type=password]");
/** Opens the `index`th model picker of the dialog and clicks the row of `key` ("" = its empty entry). */
function pick(root: HTMLElement, index: number, key: string) {
  const buttons = root.querySelectorAll<HTMLButtonElement>(".routing__field .model-picker__button");
  act(() => buttons[index]!.click());
  act(() => root.querySelector<HTMLElement>(`.model-picker__row[data-model="${key}"]`)!.click());
}
function type(el: HTMLInputElement, value: string) {
  act(() => {
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("the router key", () => {
  it("is sent once, never stored, and the field is empty after closing and reopening", async () => {
    const t = setup({ configured: false, source: null, storageAvailable: true });
    let view = t.show();
    await flush();
    expect(keyInput(view.root)!.autocomplete).toBe("off");
    type(keyInput(view.root)!, "sk-or-segredo");
    view.unmount();
    view = t.show();
    await flush();
    expect(keyInput(view.root)!.value).toBe("");
    type(keyInput(view.root)!, "sk-or-segredo");
    act(() => view.button(T.KEY_SAVE).click());
    await flush();
    expect(t.keys).toEqual(["sk-or-segredo"]);
    expect(view.text()).toContain(T.KEY_SAVED);
    expect(view.text()).toContain(T.MARK_CONFIGURED);
    expect(keyInput(view.root)!.value).toBe("");
    expect(keyInput(view.root)!.placeholder).toBe(T.KEY_REPLACE);
    expect([...t.store.data.values()].join()).not.toContain("sk-or-segredo");

    act(() => view.button(T.TEST).click());
    await flush();
    expect(view.text()).toContain("Último teste Vav: faixa light · 12 · US$ 0.000012 · 80 ms.");
    act(() => view.button(T.REMOVE).click());
    await flush();
    expect(view.text()).toContain(T.REMOVED);
    expect(view.text()).not.toContain(T.REMOVE);
  });

  it("shows the back end's refusal and forgets the key", async () => {
    const t = setup({ configured: false, source: null, storageAvailable: true });
    const view = t.show();
    await flush();
    type(keyInput(view.root)!, "sk-1234");
    act(() => view.button(T.KEY_SAVE).click());
    await flush();
    expect(view.text()).toContain("A chave informada é curta demais.");
    expect(keyInput(view.root)!.value).toBe("");
  });

  it.each([
    [
      { configured: true, source: "environment", storageAvailable: true },
      true,
      [T.MARK_ENV],
      [T.REMOVE],
    ],
    [
      { configured: true, source: "windows-secure-storage", storageAvailable: true },
      true,
      [T.MARK_CONFIGURED, T.REMOVE],
      [],
    ],
    [
      { configured: false, source: null, storageAvailable: false },
      true,
      [T.NO_STORAGE_DESKTOP],
      [T.NO_STORAGE_COMPANION],
    ],
    [
      { configured: false, source: null, storageAvailable: false },
      false,
      [T.NO_STORAGE_COMPANION],
      [T.NO_STORAGE_DESKTOP],
    ],
  ])("status %j (desktop %s)", async (status, desktop, shown, hidden) => {
    const view = setup(status, desktop).show();
    await flush();
    for (const x of shown) expect(view.text()).toContain(x);
    for (const x of hidden) expect(view.text()).not.toContain(x);
    expect(keyInput(view.root) === null).toBe(!status.storageAvailable);
  });
});

describe("saving", () => {
  it("holds activation while a step remains, then saves and says so", async () => {
    const t = setup({ configured: true, source: "windows-secure-storage", storageAvailable: true });
    const view = t.show();
    await flush();
    const toggle = view.root.querySelector<HTMLInputElement>(".routing__enable input")!;
    act(() => toggle.click());
    expect(view.text()).toContain(T.STEP_TIERS);
    expect(view.button(T.SAVE_ENABLE).disabled).toBe(true);
    // The fallback's picker comes first; then one per tier.
    for (const i of [1, 2, 3]) pick(view.root, i, "a/m2");
    expect(view.text()).not.toContain(T.STEP_TIERS);
    expect(t.store.data.get(KEY_AUTO_ROUTING)).toBeUndefined();
    act(() => view.button(T.SAVE_ENABLE).click());
    expect(view.text()).toContain(T.SAVED_ON);
    expect(JSON.parse(t.store.data.get(KEY_AUTO_ROUTING)!)).toMatchObject({
      enabled: true,
      models: { light: "a/m2", standard: "a/m2", complex: "a/m2" },
    });
  });

  it("a role's model is picked and set back to the tier or ranking through the picker", async () => {
    const t = setup({ configured: true, source: null, storageAvailable: true });
    const view = t.show();
    await flush();
    const roleButton = () =>
      view.root.querySelectorAll(".routing__roles .model-picker__button")[6]!;
    expect(roleButton().getAttribute("aria-label")).toBe(T.ROLE_LABELS.review);
    // Fallback, three tiers, then the roles in order: "review" is the eleventh picker.
    pick(view.root, 10, "b/m1");
    expect(t.dialog.state.get().draft.roleModels.review).toBe("b/m1");
    expect(roleButton().querySelector(".model-picker__current")!.textContent).toBe("m1");
    pick(view.root, 10, "");
    expect(t.dialog.state.get().draft.roleModels.review).toBe("");
    expect(roleButton().querySelector(".model-picker__current")!.textContent).toBe(T.ROLE_DEFAULT);
  });

  it("choosing one provider picks the first in order", async () => {
    const t = setup({ configured: true, source: null, storageAvailable: true });
    const view = t.show();
    await flush();
    const one = [...view.root.querySelectorAll<HTMLInputElement>("input[name=routing-scope]")][1];
    act(() => one.click());
    expect(t.dialog.state.get().draft.provider).toBe("a");
  });
});
