// The usage view's arithmetic: a limit's percentage and exhaustion, a
// vendor's pressure, the summary counts, the filters and the order, the
// limit and reset texts, the quota chip and the local history's groups.
// Pure: the view and the chip draw what these return.
import type { VendorLimit, VendorUsageReport, VendorUsageResult } from "../contract/commands.gen";
import type { UsageRecord } from "../storage/models";
import * as T from "./texts";

export const CRITICAL_AT = 95;
export const WARNING_AT = 80;

export const displayName = (provider: string) => T.VENDOR_NAMES[provider] ?? provider;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (p: number) => Math.min(100, Math.max(0, p));

/** `usedFraction` × 100, else `used` for unit "percent", else used / limit; 0..100; null when none applies. */
export function limitPercent(limit: VendorLimit): number | null {
  const a = limit.amount ?? {};
  if (finite(a.usedFraction)) return clamp(a.usedFraction * 100);
  if (a.unit === "percent" && finite(a.used)) return clamp(a.used);
  if (finite(a.used) && finite(a.limit) && a.limit > 0) return clamp((a.used / a.limit) * 100);
  return null;
}

export const isExhausted = (limit: VendorLimit) =>
  limit.status === "exhausted" || (limitPercent(limit) ?? 0) >= 100;

/** 100 when any limit is exhausted, else the highest known percentage, else null. */
export function vendorPressure(report: VendorUsageReport): number | null {
  if (report.limits.some(isExhausted)) return 100;
  const known = report.limits.map(limitPercent).filter((p): p is number => p !== null);
  return known.length > 0 ? Math.max(...known) : null;
}

export type Level = "exhausted" | "critical" | "warning" | "ok" | "unknown";

export function limitLevel(limit: VendorLimit): Level {
  if (isExhausted(limit)) return "exhausted";
  const p = limitPercent(limit);
  if (p === null) return "unknown";
  return p >= CRITICAL_AT ? "critical" : p >= WARNING_AT ? "warning" : "ok";
}

/** Limits exhausted or at 95% or more, and limits from 80% up to below 95%. */
export function summaryCounts(reports: readonly VendorUsageReport[]) {
  let critical = 0;
  let warning = 0;
  for (const r of reports)
    for (const l of r.limits) {
      const level = limitLevel(l);
      if (level === "exhausted" || level === "critical") critical++;
      else if (level === "warning") warning++;
    }
  return { critical, warning };
}

export type UsageFilter = keyof typeof T.FILTERS;

function passesFilter(pressure: number | null, filter: UsageFilter): boolean {
  switch (filter) {
    case "critical":
      return pressure !== null && pressure >= CRITICAL_AT;
    case "warning":
      return pressure !== null && pressure >= WARNING_AT;
    case "rest":
      return pressure !== null && pressure < WARNING_AT;
    case "none":
      return pressure === null;
    default:
      return true;
  }
}

function matchesSearch(r: VendorUsageReport, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  const fields = [displayName(r.provider), r.provider, r.accountLabel ?? ""];
  for (const l of r.limits) fields.push(l.label);
  return fields.some((f) => f.toLowerCase().includes(q));
}

/**
 * The reports the filter and search keep, in order: the current model's
 * provider first, then pressure (highest first, none last), then provider.
 */
export function visibleReports(
  reports: readonly VendorUsageReport[],
  filter: UsageFilter,
  query: string,
  currentProvider: string | null,
): VendorUsageReport[] {
  const rows = reports
    .map((r) => ({ r, p: vendorPressure(r) }))
    .filter(({ r, p }) => passesFilter(p, filter) && matchesSearch(r, query));
  rows.sort((a, b) => {
    const ca = a.r.provider === currentProvider ? 0 : 1;
    const cb = b.r.provider === currentProvider ? 0 : 1;
    if (ca !== cb) return ca - cb;
    if (a.p !== b.p) return a.p === null ? 1 : b.p === null ? -1 : b.p - a.p;
    return a.r.provider < b.r.provider ? -1 : a.r.provider > b.r.provider ? 1 : 0;
  });
  return rows.map(({ r }) => r);
}

export interface PressureLabel {
  text: string;
  level: Level;
  tip: string;
}

export function pressureLabel(report: VendorUsageReport): PressureLabel {
  const n = report.limits.length;
  const levels = report.limits.map(limitLevel);
  const exhausted = levels.filter((l) => l === "exhausted").length;
  const critical = levels.filter((l) => l === "critical").length;
  const warning = levels.filter((l) => l === "warning").length;
  const tip = T.PRESSURE_TIP(exhausted, critical, warning, n);
  const p = vendorPressure(report);
  if (exhausted > 0 && exhausted === n) return { text: T.ALL_EXHAUSTED, level: "exhausted", tip };
  if (exhausted > 0) return { text: T.SOME_EXHAUSTED(exhausted, n), level: "exhausted", tip };
  if (p === null) return { text: T.NO_DATA, level: "unknown", tip };
  if (p >= CRITICAL_AT) return { text: T.ONE_CRITICAL, level: "critical", tip };
  if (p >= WARNING_AT) return { text: T.ATTENTION, level: "warning", tip };
  return { text: T.OK, level: "ok", tip };
}

const whole = new Intl.NumberFormat("pt-BR", { maximumFractionDigits: 0 });
const amount = new Intl.NumberFormat("pt-BR", { maximumFractionDigits: 2 });

/** "Esgotado", "{p}% usado · {100−p}% restante", the raw amount and unit, or null. */
export function limitText(limit: VendorLimit): string | null {
  if (isExhausted(limit)) return T.EXHAUSTED;
  const p = limitPercent(limit);
  if (p !== null) return T.USED_REMAINING(whole.format(p), whole.format(100 - p));
  const a = limit.amount ?? {};
  if (!finite(a.used)) return null;
  return [amount.format(a.used), a.unit ?? ""].join(" ").trim();
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

/** The reset text, floored: minutes under an hour, hours under 48 hours, else days. */
export function resetText(resetsAt: number | null | undefined, now: number): string {
  if (!finite(resetsAt)) return T.RESET_UNKNOWN;
  const left = Math.max(0, resetsAt - now);
  if (left < HOUR) return T.RESET_MINUTES(Math.floor(left / MINUTE));
  if (left < 48 * HOUR) return T.RESET_HOURS(Math.floor(left / HOUR));
  return T.RESET_DAYS(Math.floor(left / (24 * HOUR)));
}

const clock = new Intl.DateTimeFormat("pt-BR", { hour: "2-digit", minute: "2-digit" });

/** "Atualizado às HH:MM", or "Último dado válido às HH:MM" for a stale result. */
export const updatedLine = (r: VendorUsageResult) =>
  (r.stale ? T.STALE_AT : T.UPDATED_AT)(clock.format(new Date(r.fetchedLocallyAt)));

/** The providers without a quota endpoint, or null when there are none. */
export function withoutEndpointLine(r: VendorUsageResult): string | null {
  const names = r.accountsWithoutUsage.map((a) => a.provider).filter((p) => p !== "");
  return names.length > 0 ? names.join(", ") + T.WITHOUT_ENDPOINT : null;
}

export interface QuotaChip {
  text: string;
  /** The chip where the top bar has little room. */
  short: string;
  tip: string;
  level: Level;
}

/** The top bar's chip for the current model's provider: its most pressed limit. */
export function quotaChip(result: VendorUsageResult | null, provider: string | null): QuotaChip {
  const report = provider ? result?.reports.find((r) => r.provider === provider) : undefined;
  const tip = (head: string) => `${head}. ${T.CHIP_TIP_END}`;
  if (!report)
    return {
      text: T.CHIP_NA,
      short: T.CHIP_NA_SHORT,
      tip: tip(T.CHIP_UNAVAILABLE),
      level: "unknown",
    };
  const name = displayName(report.provider);
  const p = vendorPressure(report);
  if (report.limits.some(isExhausted))
    return {
      text: T.CHIP_EXHAUSTED,
      short: "0%",
      tip: tip(`${name}: ${T.CHIP_EXHAUSTED_LONG}`),
      level: "exhausted",
    };
  if (p === null)
    return {
      text: T.CHIP_NA,
      short: T.CHIP_NA_SHORT,
      tip: tip(`${name}: ${T.CHIP_NO_PERCENT}`),
      level: "unknown",
    };
  const level: Level = p >= CRITICAL_AT ? "critical" : p >= WARNING_AT ? "warning" : "ok";
  return {
    text: T.CHIP_LEFT(whole.format(100 - p)),
    short: `${whole.format(100 - p)}%`,
    tip: tip(`${name}: ${T.CHIP_USED(whole.format(p))}`),
    level,
  };
}

export interface HistoryGroup {
  provider: string;
  modelId: string;
  turns: number;
  tasks: number;
  inputTokens: number | null;
  outputTokens: number | null;
  totalTokens: number | null;
  costUsd: number | null;
  lastUsed: number;
}

type UsageKey = keyof UsageRecord["usage"];
const USAGE_KEYS: readonly UsageKey[] = ["inputTokens", "outputTokens", "totalTokens", "costUsd"];

/** A sum that stays null while every value is null. */
const addNullable = (sum: number | null, v: number | null) => (v === null ? sum : (sum ?? 0) + v);

/** Records grouped by provider and model, the most recently used first, then provider and model. */
export function historyGroups(records: readonly UsageRecord[]): HistoryGroup[] {
  const groups = new Map<string, HistoryGroup>();
  for (const r of records) {
    const key = JSON.stringify([r.provider, r.modelId]);
    let g = groups.get(key);
    if (!g) {
      g = {
        provider: r.provider,
        modelId: r.modelId,
        turns: 0,
        tasks: 0,
        inputTokens: null,
        outputTokens: null,
        totalTokens: null,
        costUsd: null,
        lastUsed: r.createdAt,
      };
      groups.set(key, g);
    }
    if (r.source === "session-turn") g.turns++;
    else g.tasks++;
    for (const k of USAGE_KEYS) g[k] = addNullable(g[k], r.usage[k]);
    g.lastUsed = Math.max(g.lastUsed, r.createdAt);
  }
  const cmp = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  return [...groups.values()].sort(
    (a, b) => b.lastUsed - a.lastUsed || cmp(a.provider, b.provider) || cmp(a.modelId, b.modelId),
  );
}

/** The totals line's figures: total tokens and cost, each null when no record told it. */
export function historyTotals(groups: readonly HistoryGroup[]) {
  let tokens: number | null = null;
  let cost: number | null = null;
  for (const g of groups) {
    tokens = addNullable(tokens, g.totalTokens);
    cost = addNullable(cost, g.costUsd);
  }
  return { tokens, cost };
}

const count = new Intl.NumberFormat("pt-BR");
const usd = new Intl.NumberFormat("pt-BR", { minimumFractionDigits: 5, maximumFractionDigits: 5 });

export const tokensLine = (n: number) => T.TOKENS_REPORTED(count.format(n));
export const costLine = (cost: number | null) =>
  cost === null ? T.COST_UNKNOWN : T.COST_REPORTED(usd.format(cost));
export const formatCount = (n: number) => count.format(n);
export const plural = (n: number, one: string, many: string) =>
  `${count.format(n)} ${n === 1 ? one : many}`;
