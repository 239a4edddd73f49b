// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, expect, test } from "vitest";
import { readModelEntries, type ModelEntry } from "../../src/models/model";
import { ModelPickerView, type ModelPickerViewProps } from "../../src/models/ModelPicker";
import { mount } from "../shell/dom";

afterEach(() => {
  document.body.innerHTML = "";
});

const list = readModelEntries([
  { provider: "anthropic", id: "a1", name: "Alfa" },
  { provider: "openai", id: "o1", name: "Beta" },
  {
    provider: "openai",
    id: "o2",
    name: "Gama",
    cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 },
  },
]);

function setup(extra: Partial<ModelPickerViewProps> = {}) {
  const picked: (ModelEntry | null)[] = [];
  const view = mount(
    <ModelPickerView
      models={list}
      value="openai/o1"
      favorites={["openai/o2"]}
      loading={false}
      error={null}
      disabled={false}
      onPick={(m) => void picked.push(m)}
      onToggleFavorite={() => {}}
      onRefresh={() => {}}
      {...extra}
    />,
  );
  const key = (k: string) =>
    act(() => {
      document.activeElement!.dispatchEvent(
        new KeyboardEvent("keydown", { key: k, bubbles: true }),
      );
    });
  const highlighted = () => view.root.querySelector(".is-highlighted")?.getAttribute("data-model");
  act(() => view.root.querySelector<HTMLButtonElement>(".model-picker__button")!.click());
  return { view, picked, key, highlighted };
}

test("the highlight starts on the current model, moves over distinct models wrapping both ways, Enter picks, closes and gives the focus back to the button", () => {
  const h = setup();
  expect(h.highlighted()).toBe("openai/o1");
  expect(document.activeElement?.getAttribute("placeholder")).toBe("Buscar modelos…");
  // Rows: Favoritos[o2], anthropic[a1], openai[o2, o1] → distinct order o2, a1, o1.
  h.key("ArrowDown");
  expect(h.highlighted()).toBe("openai/o2");
  h.key("ArrowUp");
  h.key("ArrowUp");
  expect(h.highlighted()).toBe("anthropic/a1");
  h.key("Enter");
  expect(h.picked.map((m) => m?.id)).toEqual(["a1"]);
  expect(h.view.root.querySelector(".model-picker__popover")).toBeNull();
  expect(document.activeElement?.className).toContain("model-picker__button");
});

test("the free switch shows its count, its note and only free models; a search with no match says so", () => {
  const h = setup();
  const sw = h.view.root.querySelector<HTMLInputElement>(".model-picker__free-switch input")!;
  expect(h.view.root.querySelector(".model-picker__free-switch")!.textContent).toContain("1");
  act(() => sw.click());
  expect(h.view.text()).toContain("Custo zero declarado no catálogo Ruvo.");
  expect(
    new Set(
      [...h.view.root.querySelectorAll("[data-model]")].map((e) => e.getAttribute("data-model")),
    ),
  ).toEqual(new Set(["openai/o2"]));
  act(() => sw.click());
  const search = h.view.root.querySelector<HTMLInputElement>(".model-picker__search")!;
  act(() => {
    search.value = "zzz";
    search.dispatchEvent(new Event("input", { bubbles: true }));
  });
  expect(h.view.text()).toContain("Nenhum modelo encontrado.");
  h.key("Escape");
  expect(h.view.root.querySelector(".model-picker__popover")).toBeNull();
});

test("the variant with the automatic entry offers it first and picks the empty value", () => {
  const h = setup({ auto: {}, value: "" });
  expect(h.view.root.querySelector(".model-picker__button")!.textContent).toContain(
    "Roteamento automático",
  );
  expect(h.highlighted()).toBe("");
  h.key("ArrowUp");
  expect(h.highlighted()).toBe("openai/o1");
  h.key("ArrowDown");
  h.key("Enter");
  expect(h.picked).toEqual([null]);
});

test("a picker opened before the models arrive highlights a row once they do: a search then Enter picks its one match", () => {
  const many = readModelEntries(
    [1, 2, 3, 4].map((n) => ({ provider: "fake", id: `m${n}`, name: `Fake Model ${n}` })),
  );
  const props: ModelPickerViewProps = {
    models: [],
    value: "fake/m1",
    favorites: [],
    loading: true,
    error: null,
    disabled: false,
    onPick: () => {},
    onToggleFavorite: () => {},
    onRefresh: () => {},
  };
  const h = setup(props);
  expect(h.highlighted()).toBeUndefined();
  const picked: (ModelEntry | null)[] = [];
  act(() => {
    render(
      <ModelPickerView
        {...props}
        models={many}
        loading={false}
        onPick={(m) => void picked.push(m)}
      />,
      h.view.root,
    );
  });
  expect(h.highlighted()).toBe("fake/m1");
  const search = h.view.root.querySelector<HTMLInputElement>(".model-picker__search")!;
  act(() => {
    search.value = "model 3";
    search.dispatchEvent(new Event("input", { bubbles: true }));
  });
  expect([...h.view.root.querySelectorAll("[data-model]")].map((e) => e.textContent)).toEqual([
    expect.stringContaining("Fake Model 3"),
  ]);
  h.key("Enter");
  expect(picked.map((m) => m?.id)).toEqual(["m3"]);
});
