import { describe, expect, test } from "vitest";
import {
  displayName,
  filterModels,
  firstRowOf,
  isFree,
  matchesSearch,
  modelKey,
  navigationOrder,
  offeredModels,
  parseModelListText,
  pickerRows,
  providerLabel,
  readModelEntries,
  readModelEntry,
  rowHeight,
  stepHighlight,
  type ModelEntry,
  type PickerFilter,
} from "../../src/models/model";
import { rowOffsets, visibleRange } from "../../src/ui/virtual";

const zero = { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 };

describe("model entries", () => {
  test.each([
    ["no provider", { id: "x" }, null],
    ["blank provider", { provider: "  ", id: "x" }, null],
    ["id not a text", { provider: "p", id: 3 }, null],
    ["not an object", "p/x", null],
    [
      "wrong kinds dropped",
      {
        provider: "p",
        id: "x",
        name: 4,
        reasoning: "yes",
        thinking: 3,
        input: [1],
        contextWindow: "8k",
      },
      { provider: "p", id: "x" },
    ],
    [
      "thinking object kept as is",
      { provider: "p", id: "x", thinking: { efforts: ["low"], extra: 1 } },
      { provider: "p", id: "x", thinking: { efforts: ["low"], extra: 1 } },
    ],
    [
      "thinking object without efforts list",
      { provider: "p", id: "x", thinking: { efforts: "low" } },
      { provider: "p", id: "x" },
    ],
    [
      "cost not an object",
      { provider: "p", id: "x", cost: "0" },
      { provider: "p", id: "x", cost: null },
    ],
    [
      "cost values: text, negative, NaN, infinite become null; absent stay absent",
      {
        provider: "p",
        id: "x",
        cost: { input: "0", output: -1, cacheRead: Number.NaN, cacheWrite: Infinity },
      },
      {
        provider: "p",
        id: "x",
        cost: { input: null, output: null, cacheRead: null, cacheWrite: null },
      },
    ],
    [
      "partial cost",
      { provider: "p", id: "x", cost: { input: 0.5 } },
      { provider: "p", id: "x", cost: { input: 0.5 } },
    ],
    [
      "context window null",
      { provider: "p", id: "x", contextWindow: null, selector: "s" },
      { provider: "p", id: "x", contextWindow: null, selector: "s" },
    ],
  ])("%s", (_name, input, expected) => {
    expect(readModelEntry(input)).toEqual(expected);
  });

  test.each([
    ["all four zero", zero, true],
    ["no cacheRead", { input: 0, output: 0, cacheWrite: 0 }, false],
    ["cacheWrite null", { ...zero, cacheWrite: null }, false],
    ["input as text", { ...zero, input: "0" }, false],
    ["a paid output", { ...zero, output: 0.001 }, false],
  ])("free: %s", (_name, cost, free) => {
    expect(isFree(readModelEntry({ provider: "p", id: "x", cost })!)).toBe(free);
  });

  test("free count over a list; key and display name", () => {
    const list = readModelEntries([
      { provider: "a", id: "1", cost: zero },
      { provider: "a", id: "2", cost: { input: 0, output: 0 } },
      { provider: "b", id: "3", name: "  Três  ", cost: zero },
      { id: "dropped" },
    ]);
    expect(list.filter(isFree).map(modelKey)).toEqual(["a/1", "b/3"]);
    expect(displayName(list[2]!)).toBe("Três");
    expect(displayName({ id: "x", name: "  " })).toBe("x");
  });
});

describe("offered models", () => {
  test("no repeated key, the current model added, by provider then name in pt-BR order", () => {
    const list = readModelEntries([
      { provider: "zeta", id: "z" },
      { provider: "Ápice", id: "b", name: "beta" },
      { provider: "apice", id: "a", name: "Álvaro" },
      { provider: "zeta", id: "z", name: "dup" },
      { provider: "apice", id: "c", name: "alfa" },
    ]);
    const out = offeredModels(list, { provider: "mid", id: "m" });
    expect(out.map(modelKey)).toEqual(["apice/c", "apice/a", "Ápice/b", "mid/m", "zeta/z"]);
    expect(offeredModels(list, { provider: "zeta", id: "z" })).toHaveLength(4);
    expect(offeredModels(list, { provider: "", id: "z" })).toHaveLength(4);
  });

  test.each([
    ["openai-codex", "Openai Codex"],
    ["xai_oauth", "Xai Oauth"],
    ["google", "Google"],
  ])("provider label %s", (p, label) => expect(providerLabel(p)).toBe(label));
});

const models: ModelEntry[] = readModelEntries([
  { provider: "anthropic", id: "claude-x", name: "Claude Ótimo" },
  { provider: "anthropic", id: "claude-y", name: "claude básico", cost: zero },
  { provider: "openai", id: "gpt-1", name: "GPT Um" },
  { provider: "openai", id: "gpt-2" },
]);
const all: PickerFilter = { vendor: { kind: "all" }, freeOnly: false, search: "" };

describe("search and filters", () => {
  test.each([
    ["ÓTIMO", "anthropic/claude-x", true],
    ["  gpt-2 ", "openai/gpt-2", true],
    ["um gpt-1 openai", "openai/gpt-1", true],
    ["um  gpt-1", "openai/gpt-1", false],
    ["anthropic", "openai/gpt-1", false],
  ])("search %j over %s", (q, key, hit) => {
    expect(
      matchesSearch(
        models.find((m) => modelKey(m) === key)!,
        q,
      ),
    ).toBe(hit);
  });

  test("favourites first, then the current model, then the name; the filters combine", () => {
    const fav = new Set(["openai/gpt-2"]);
    expect(filterModels(models, all, fav, "openai/gpt-1").map(modelKey)).toEqual([
      "openai/gpt-2",
      "openai/gpt-1",
      "anthropic/claude-y",
      "anthropic/claude-x",
    ]);
    expect(filterModels(models, { ...all, freeOnly: true }, fav, null).map(modelKey)).toEqual([
      "anthropic/claude-y",
    ]);
    expect(
      filterModels(models, { ...all, vendor: { kind: "favorites" } }, fav, null).map(modelKey),
    ).toEqual(["openai/gpt-2"]);
    expect(
      filterModels(
        models,
        { ...all, vendor: { kind: "provider", provider: "anthropic" } },
        fav,
        null,
      ),
    ).toHaveLength(2);
  });
});

describe("picker rows", () => {
  const fav = new Set(["openai/gpt-2"]);
  const rows = pickerRows(filterModels(models, all, fav, null), all, fav, "Favoritos");

  test("a favourite shows in its group and again under its provider; headings carry counts", () => {
    expect(
      rows.map((r) =>
        r.kind === "model"
          ? modelKey(r.model)
          : r.kind === "heading"
            ? `# ${r.label} ${r.count}`
            : "--",
      ),
    ).toEqual([
      "# Favoritos 1",
      "openai/gpt-2",
      "--",
      "# anthropic 2",
      "anthropic/claude-y",
      "anthropic/claude-x",
      "--",
      "# openai 2",
      "openai/gpt-2",
      "openai/gpt-1",
    ]);
    expect(new Set(rows.map((r) => r.key)).size).toBe(rows.length);
    const searched = pickerRows(
      filterModels(models, { ...all, search: "gpt" }, fav, null),
      { ...all, search: "gpt" },
      fav,
      "Favoritos",
    );
    expect(
      searched
        .filter((r) => r.kind === "heading")
        .map((r) => (r.kind === "heading" ? r.label : "")),
    ).toEqual(["openai"]);
  });

  test("keyboard order: distinct models in row order, wrapping both ways", () => {
    const order = navigationOrder(rows);
    expect(order).toEqual([
      "openai/gpt-2",
      "anthropic/claude-y",
      "anthropic/claude-x",
      "openai/gpt-1",
    ]);
    expect(stepHighlight(order, "openai/gpt-1", 1)).toBe("openai/gpt-2");
    expect(stepHighlight(order, "openai/gpt-2", -1)).toBe("openai/gpt-1");
    expect(stepHighlight(order, "anthropic/claude-y", 1)).toBe("anthropic/claude-x");
    expect(stepHighlight(order, null, 1)).toBe("openai/gpt-2");
    expect(stepHighlight([], null, 1)).toBeNull();
    expect(firstRowOf(rows, "openai/gpt-2")).toBe(1);
  });

  test("row offsets by kind and the drawn range with 8 past each edge", () => {
    const { offsets, total } = rowOffsets(rows, rowHeight);
    expect(offsets.slice(0, 5)).toEqual([0, 25, 71, 79, 104]);
    expect(total).toBe(3 * 25 + 2 * 8 + 5 * 46);
    const many = pickerRows(
      readModelEntries(
        Array.from({ length: 2000 }, (_, i) => ({
          provider: "p",
          id: `m${String(i).padStart(4, "0")}`,
        })),
      ),
      all,
      new Set(),
      "Favoritos",
    );
    const g = rowOffsets(many, rowHeight);
    // 25 heading + 46 × 100 puts row 101 at the top of the band; 460 px hold 10 rows.
    expect(visibleRange(g.offsets, g.total, 25 + 46 * 100, 460, 8)).toEqual([93, 119]);
    expect(visibleRange(g.offsets, g.total, 0, 460, 8)).toEqual([0, 19]);
  });
});

test.each([
  ['{"models":[{"provider":"p","id":"x"}]}', 1],
  ["not json", null],
  ["[1]", null],
  ['{"models":{}}', null],
  ['"text"', null],
])("model list text %j", (text, n) => {
  const out = parseModelListText(text);
  expect(out === null ? null : out.length).toBe(n);
});
