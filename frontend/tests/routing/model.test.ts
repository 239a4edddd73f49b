// The thinking level for a tier, the dialog's model options and the steps
// that block activation.
import { describe, expect, it } from "vitest";
import type { ModelEntry } from "../../src/models/model";
import { blockingSteps, modelOptions, thinkingFor } from "../../src/routing/model";
import { readCatalog } from "../../src/routing/rank";
import * as T from "../../src/routing/texts";
import { normalizeAutoRouting } from "../../src/storage/routing";

describe("thinking level", () => {
  it.each<[Partial<ModelEntry>, "light" | "standard" | "complex", string]>([
    [{ thinking: ["low", "high"] }, "standard", "low"],
    [{ thinking: ["high", "low"] }, "standard", "high"],
    [{ thinking: { efforts: ["minimal", "medium", "max"] } }, "complex", "medium"],
    [{ thinking: ["low", "medium", "high"] }, "complex", "high"],
    [{ thinking: ["xhigh", "max"] }, "light", "xhigh"],
    [{ reasoning: false }, "complex", "off"],
    [{ reasoning: true }, "light", "auto"],
    [{}, "standard", "auto"],
  ])("%j as %s → %s", (m, tier, level) => {
    expect(thinkingFor(m, tier)).toBe(level);
  });
});

const models = (providers: Record<string, number>): ModelEntry[] =>
  Object.entries(providers).flatMap(([provider, n]) =>
    Array.from({ length: n }, (_, i) => ({ provider, id: `${provider}-m${i}` })),
  );

describe("model options", () => {
  const all = models({ zeta: 30, alpha: 2, mid: 10 });
  it("without a search: 24 taken in turn across providers in order, plus the chosen ones, with the hint", () => {
    const r = modelOptions(all, "", ["zeta/zeta-m29"]);
    expect(r.options.slice(0, 6).map((m) => m.id)).toEqual([
      "alpha-m0",
      "mid-m0",
      "zeta-m0",
      "alpha-m1",
      "mid-m1",
      "zeta-m1",
    ]);
    // Alpha runs out after two; the rest alternate between mid and zeta.
    expect(r.options.slice(6, 24).every((m) => m.provider !== "alpha")).toBe(true);
    expect(r.options).toHaveLength(25);
    expect(r.options[24].id).toBe("zeta-m29");
    expect(r.hint).toEqual([25, 17]);
  });

  it("with a search: the first 40 matches plus the chosen ones, no hint", () => {
    const many = models({ big: 60 });
    const r = modelOptions(many, "BIG", ["big/big-m55"]);
    expect(r.options).toHaveLength(41);
    expect(r.options.at(-1)!.id).toBe("big-m55");
    expect(r.hint).toBeNull();
    expect(modelOptions(many, "m5", []).options.map((m) => m.id)).toContain("big-m5");
  });
});

describe("blocking steps", () => {
  const list = models({ p: 2 });
  const catalog = readCatalog({
    updatedAt: 1,
    benchmarks: { coding: [{ id: "p-m0-model", rank: 1 }], intelligence: [], agentic: [] },
  });
  it.each<[Record<string, unknown>, boolean, ModelEntry[], string[]]>([
    [{}, false, [], [T.STEP_KEY, T.STEP_MODELS, T.STEP_TIERS]],
    [{ classifierFallbackModel: "p/p-m0" }, false, list, [T.STEP_TIERS]],
    [
      { scope: "provider", models: { light: "p/p-m0", standard: "p/p-m0", complex: "p/p-m1" } },
      true,
      list,
      [T.STEP_PROVIDER],
    ],
    [{ selectionMode: "benchmark" }, true, list, [T.STEP_RANKINGS]],
    [{ models: { light: "a/b", standard: "a/b", complex: "a/b" } }, true, list, []],
  ])("%j (key %s)", (prefs, key, models, steps) => {
    expect(blockingSteps(normalizeAutoRouting(prefs), key, models, catalog)).toEqual(steps);
  });
});
