// Choosing by ranking: name keys, the unambiguous match, eligibility and
// every objective's order.
import { describe, expect, it } from "vitest";
import {
  chooseByRanking,
  nameKey,
  orderCandidates,
  readCatalog,
  type BenchmarkEntry,
} from "../../src/routing/rank";
import { normalizeAutoRouting } from "../../src/storage/routing";

describe("name keys", () => {
  it.each([
    ["Claude Sonnet 4.5 (2025-09-29)", "claudesonnet45"],
    ["anthropic/claude-sonnet-4.5", "claudesonnet45"],
    ["OpenAI: GPT-5 Codex", "gpt5codex"],
    ["gpt-4o-20240806", "gpt4o"],
    ["gpt-4-1106", "gpt41106"],
    ["o3-2025041", null],
    ["xai/grok", "grok"],
    ["google/o3", null],
    ["Lmstudio (local) qwen", "qwen"],
  ])("%s → %s", (text, key) => {
    expect(nameKey(text)).toBe(key);
  });
});

const entry = (
  id: string,
  rank: number,
  prompt: number | null = 1,
  completion: number | null = 1,
  name = id,
): BenchmarkEntry => ({
  id,
  canonicalSlug: id,
  name,
  rank,
  promptUsdPerToken: prompt,
  completionUsdPerToken: completion,
});
const catalog = (
  b: Partial<Record<"coding" | "agentic" | "intelligence" | "latency", BenchmarkEntry[]>>,
) => readCatalog({ source: "t", updatedAt: 7, benchmarks: b })!;
const model = (id: string, provider = "p", name?: string) => ({
  provider,
  id,
  ...(name ? { name } : {}),
});
const prefs = (p: Record<string, unknown> = {}) => normalizeAutoRouting(p);

describe("matching offered models", () => {
  it("a name that maps to two entries of a category is not eligible there, but may be in another", () => {
    const cat = catalog({
      coding: [entry("alpha-large", 1, 1, 1, "Beta Model"), entry("beta-model", 2)],
      intelligence: [entry("gamma-model", 5)],
    });
    // Its id points to one entry and its name to another: ambiguous in coding.
    const m = model("alpha-large", "p", "Beta Model");
    expect(chooseByRanking(cat, "coding", [m], prefs())).toBeNull();
    const g = model("gamma-model");
    // No coding entry: the intelligence entry stands in.
    expect(chooseByRanking(cat, "coding", [g], prefs())).toEqual({
      model: g,
      rank: 5,
      candidates: 1,
    });
  });

  it("keeps to the chosen provider, and chooses nothing without catalogue", () => {
    const cat = catalog({ coding: [entry("model-one", 1), entry("model-two", 2)] });
    const a = model("model-one", "a");
    const b = model("model-two", "b");
    expect(
      chooseByRanking(cat, "coding", [a, b], prefs({ scope: "provider", provider: "b" }))?.model,
    ).toBe(b);
    expect(chooseByRanking(null, "coding", [a, b], prefs())).toBeNull();
  });

  it("'fastest' uses only the latency entry; 'lowest-cost' never picks a model without price", () => {
    const cat = catalog({
      coding: [entry("model-one", 1, null, 1), entry("model-two", 2, 5, 5)],
      latency: [entry("model-two", 1)],
    });
    const a = model("model-one");
    const b = model("model-two");
    expect(chooseByRanking(cat, "coding", [a, b], prefs({ objective: "fastest" }))).toEqual({
      model: b,
      rank: 1,
      candidates: 1,
    });
    expect(chooseByRanking(cat, "coding", [a, b], prefs({ objective: "lowest-cost" }))).toEqual({
      model: b,
      rank: 2,
      candidates: 1,
    });
    expect(chooseByRanking(cat, "coding", [a, b], prefs({ objective: "quality" }))?.model).toBe(a);
  });
});

describe("orderings", () => {
  const c = (name: string, rank: number, price: number | null) => ({ model: name, rank, price });
  it.each([
    [
      "lowest-cost",
      [c("a", 1, 9), c("b", 3, 1), c("c", 2, null), c("d", 2, 1)],
      ["d", "b", "a", "c"],
    ],
    ["quality", [c("a", 2, 1), c("b", 1, 9), c("c", 2, 0.5)], ["b", "c", "a"]],
    ["fastest", [c("a", 3, 1), c("b", 1, null), c("c", 1, 2)], ["c", "b", "a"]],
    // Scores: a 0+0.25·2/2=0.25, b 0.375+0=0.375, c 0.75+0.125=0.875.
    ["balanced", [c("c", 3, 2), c("b", 2, 1), c("a", 1, 3)], ["a", "b", "c"]],
    // a 0+0.25=0.25, b 0.25+0=0.25: the tie goes to the better rank.
    ["balanced", [c("b", 2, 1), c("a", 1, 5), c("x", 4, 9)], ["a", "b", "x"]],
    // Highest rank below 2 and one candidate: both terms zero.
    ["balanced", [c("a", 1, null)], ["a"]],
    ["balanced", [c("b", 1, null), c("a", 1, 2)], ["a", "b"]],
  ] as const)("%s", (objective, list, order) => {
    expect(orderCandidates([...list], objective).map((x) => x.model)).toEqual(order);
  });
});
