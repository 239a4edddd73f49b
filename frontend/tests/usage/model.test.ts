import { describe, expect, test } from "vitest";
import type {
  VendorLimit,
  VendorUsageReport,
  VendorUsageResult,
} from "../../src/contract/commands.gen";
import type { UsageRecord } from "../../src/storage/models";
import {
  costLine,
  historyGroups,
  historyTotals,
  isExhausted,
  limitPercent,
  limitText,
  pressureLabel,
  quotaChip,
  resetText,
  summaryCounts,
  vendorPressure,
  visibleReports,
  withoutEndpointLine,
} from "../../src/usage/model";

const limit = (amount: VendorLimit["amount"], extra: Partial<VendorLimit> = {}): VendorLimit => ({
  id: extra.label ?? "l",
  label: "l",
  amount,
  ...extra,
});
const report = (provider: string, limits: VendorLimit[], label?: string): VendorUsageReport => ({
  provider,
  accountLabel: label ?? null,
  metadata: {},
  limits,
  notes: [],
});

describe("a limit's percentage and exhaustion", () => {
  test.each([
    ["usedFraction 1.2 is clamped and exhausted", { usedFraction: 1.2 }, 100, true],
    ["usedFraction 0.5", { usedFraction: 0.5 }, 50, false],
    [
      "NaN fraction falls through to used/limit",
      { usedFraction: NaN, used: 3, limit: 4 },
      75,
      false,
    ],
    ["unit percent uses used", { used: 85, unit: "percent" }, 85, false],
    ["limit 0 gives no percentage", { used: 3, limit: 0 }, null, false],
    ["nothing known", {}, null, false],
    ["negative clamps to 0", { usedFraction: -0.3 }, 0, false],
  ])("%s", (_name, amount, percent, exhausted) => {
    const l = limit(amount);
    expect(limitPercent(l)).toBe(percent);
    expect(isExhausted(l)).toBe(exhausted);
  });

  test("a status of exhausted counts without a percentage", () => {
    const l = limit({ used: 5, unit: "requests" }, { status: "exhausted" });
    expect(isExhausted(l)).toBe(true);
    expect(limitText(l)).toBe("Esgotado");
  });

  test.each([
    [{ usedFraction: 0.25 }, "25% usado · 75% restante"],
    [{ used: 12, unit: "requests" }, "12 requests"],
    [{}, null],
  ])("limit text for %j", (amount, text) => expect(limitText(limit(amount))).toBe(text));
});

describe("pressure, summary and labels", () => {
  const full = limit({ usedFraction: 1.2 }, { label: "semana" });
  const hot = limit({ usedFraction: 0.96 }, { label: "hora" });
  const warm = limit({ usedFraction: 0.85 }, { label: "dia" });
  const cool = limit({ usedFraction: 0.1 }, { label: "mês" });
  const unknown = limit({ used: 3, limit: 0 }, { label: "x" });

  test.each([
    [[full, cool], 100, "1/2 esgotados"],
    [[full], 100, "Limites esgotados"],
    [[hot, cool], 96, "1 limite crítico"],
    [[warm], 85, "Atenção"],
    [[cool], 10, "OK"],
    [[unknown], null, "Sem dados"],
    [[], null, "Sem dados"],
  ])("limits %#", (limits, pressure, label) => {
    const r = report("p", limits);
    expect(vendorPressure(r)).toBe(pressure);
    expect(pressureLabel(r).text).toBe(label);
  });

  test("counts limits exhausted or ≥95% apart from 80–95%", () => {
    expect(
      summaryCounts([report("a", [full, hot, warm]), report("b", [warm, cool, unknown])]),
    ).toEqual({
      critical: 2,
      warning: 2,
    });
  });
});

describe("order, filters and search", () => {
  const reports = [
    report("openrouter", [limit({ usedFraction: 0.5 })]),
    report("anthropic", [limit({ usedFraction: 0.9 })], "pessoal"),
    report("cursor", [limit({})]),
    report("devin", [limit({ usedFraction: 0.99 }, { label: "semanal" })]),
    report("xai-oauth", [limit({ usedFraction: 0.2 })]),
  ];
  const ids = (rs: VendorUsageReport[]) => rs.map((r) => r.provider);

  test("current provider first, then pressure, no pressure last", () => {
    expect(ids(visibleReports(reports, "all", "", "xai-oauth"))).toEqual([
      "xai-oauth",
      "devin",
      "anthropic",
      "openrouter",
      "cursor",
    ]);
    expect(ids(visibleReports(reports, "all", "", null))[0]).toBe("devin");
  });

  test.each([
    ["critical", ["devin"]],
    ["warning", ["devin", "anthropic"]],
    ["rest", ["openrouter", "xai-oauth"]],
    ["none", ["cursor"]],
  ] as const)("filter %s", (filter, expected) =>
    expect(ids(visibleReports(reports, filter, "", null))).toEqual(expected),
  );

  test.each([
    ["grok", ["xai-oauth"]],
    ["PESSOAL", ["anthropic"]],
    ["seman", ["devin"]],
    ["nada", []],
  ])("search %s matches display name, account and limit labels", (q, expected) =>
    expect(ids(visibleReports(reports, "all", q, null))).toEqual(expected),
  );
});

describe("reset texts are floored", () => {
  const now = 1_000_000_000;
  const min = 60_000;
  test.each([
    [59 * min + 59_000, "reset em 59min"],
    [47 * 60 * min + 59 * min, "reset em 47h"],
    [48 * 60 * min, "reset em 2d"],
    [-5000, "reset em 0min"],
  ])("%d ms ahead", (ahead, text) => expect(resetText(now + ahead, now)).toBe(text));
  test("unknown reset", () => expect(resetText(undefined, now)).toBe("reset não informado"));
});

describe("quota chip", () => {
  const result = (reports: VendorUsageReport[]): VendorUsageResult => ({
    generatedAt: 1,
    fetchedLocallyAt: 1,
    stale: false,
    reports,
    accountsWithoutUsage: [{ provider: "openai", type: "api_key" }],
  });
  test.each([
    ["no result", null, "anthropic", "Uso n/d", "Uso indisponível"],
    ["no provider's report", result([]), "anthropic", "Uso n/d", "Uso indisponível"],
    [
      "no percentage",
      result([report("anthropic", [limit({})])]),
      "anthropic",
      "Uso n/d",
      "Uso sem percentual",
    ],
    [
      "exhausted",
      result([report("anthropic", [limit({ usedFraction: 1.2 }), limit({ usedFraction: 0.1 })])]),
      "anthropic",
      "Esgotada",
      "Cota esgotada",
    ],
    [
      "most pressed limit",
      result([report("anthropic", [limit({ usedFraction: 0.3 }), limit({ usedFraction: 0.85 })])]),
      "anthropic",
      "15% restante",
      "85% usado",
    ],
  ])("%s", (_n, r, provider, text, tipPart) => {
    const chip = quotaChip(r, provider);
    expect(chip.text).toBe(text);
    expect(chip.tip).toContain(tipPart);
    expect(
      chip.tip.endsWith("É a quota do vendor; ele pode compartilhar limites entre modelos."),
    ).toBe(true);
  });

  test("providers without an endpoint show only their provider", () => {
    expect(withoutEndpointLine(result([]))).toBe("openai sem endpoint de quota.");
  });
});

describe("local history", () => {
  const rec = (
    id: string,
    createdAt: number,
    provider: string,
    modelId: string,
    source: UsageRecord["source"],
    usage: Partial<UsageRecord["usage"]>,
  ): UsageRecord => ({
    id,
    createdAt,
    provider,
    modelId,
    source,
    usage: { inputTokens: null, outputTokens: null, totalTokens: null, costUsd: null, ...usage },
  });

  test("groups by provider and model, newest first, with nullable sums", () => {
    const groups = historyGroups([
      rec("1", 10, "anthropic", "opus", "session-turn", { totalTokens: 100, costUsd: 0.01 }),
      rec("2", 30, "openai-codex", "gpt", "factory-worker", { totalTokens: 5 }),
      rec("3", 20, "anthropic", "opus", "session-turn", { totalTokens: 50 }),
      rec("4", 30, "anthropic", "sonnet", "factory-worker", {}),
    ]);
    expect(
      groups.map((g) => [g.provider, g.modelId, g.turns, g.tasks, g.totalTokens, g.costUsd]),
    ).toEqual([
      ["anthropic", "sonnet", 0, 1, null, null],
      ["openai-codex", "gpt", 0, 1, 5, null],
      ["anthropic", "opus", 2, 0, 150, 0.01],
    ]);
    expect(historyTotals(groups)).toEqual({ tokens: 155, cost: 0.01 });
    expect(costLine(0.01)).toBe("US$ 0,01000 reportados");
  });

  test("a history with no cost says so", () => {
    const totals = historyTotals(
      historyGroups([rec("1", 1, "a", "m", "session-turn", { totalTokens: 1 })]),
    );
    expect(costLine(totals.cost)).toBe("Custo não informado pelo Ruvo");
  });
});
