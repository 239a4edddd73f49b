// Model favourites, the per-session model choice and the token/cost history.
import { KEY_MODEL_FAVORITES, KEY_MODEL_USAGE, KEY_SESSION_MODEL_PREFERENCES } from "./keys";
import {
  isFiniteNumber,
  isNonEmptyText,
  isRecord,
  lastN,
  pageStore,
  removeKey,
  readJson,
  writeJson,
  type KeyValueStore,
} from "./local";

export const MAX_USAGE_RECORDS = 2000;

/** Model keys ("provider/id"); non-text entries are ignored. */
export function readModelFavorites(store: KeyValueStore | null = pageStore()): string[] {
  const v = readJson(KEY_MODEL_FAVORITES, store);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}
export const writeModelFavorites = (keys: string[], store: KeyValueStore | null = pageStore()) =>
  writeJson(
    KEY_MODEL_FAVORITES,
    keys.filter((x) => typeof x === "string"),
    store,
  );

export interface SessionModelChoice {
  provider: string;
  id: string;
}
export function readSessionModelPreferences(
  store: KeyValueStore | null = pageStore(),
): Record<string, SessionModelChoice> {
  const v = readJson(KEY_SESSION_MODEL_PREFERENCES, store);
  if (!isRecord(v)) return {};
  const out: Record<string, SessionModelChoice> = {};
  for (const [sessionId, choice] of Object.entries(v)) {
    if (isRecord(choice) && isNonEmptyText(choice.provider) && isNonEmptyText(choice.id)) {
      out[sessionId] = { provider: choice.provider, id: choice.id };
    }
  }
  return out;
}
export function writeSessionModelChoice(
  sessionId: string,
  choice: SessionModelChoice | null,
  store: KeyValueStore | null = pageStore(),
): boolean {
  const all = readSessionModelPreferences(store);
  delete all[sessionId];
  if (choice && isNonEmptyText(choice.provider) && isNonEmptyText(choice.id))
    all[sessionId] = { provider: choice.provider, id: choice.id };
  return writeJson(KEY_SESSION_MODEL_PREFERENCES, all, store);
}

export interface UsageRecord {
  id: string;
  createdAt: number;
  sessionId?: string;
  provider: string;
  modelId: string;
  source: "session-turn" | "factory-worker";
  usage: {
    inputTokens: number | null;
    outputTokens: number | null;
    totalTokens: number | null;
    costUsd: number | null;
  };
}

const usageValue = (v: unknown): number | null | undefined =>
  v === null ? null : isFiniteNumber(v) && v >= 0 ? v : undefined;

export function readUsageRecord(v: unknown): UsageRecord | null {
  if (!isRecord(v) || !isNonEmptyText(v.id) || !isFiniteNumber(v.createdAt)) return null;
  if (typeof v.provider !== "string" || typeof v.modelId !== "string") return null;
  if (v.source !== "session-turn" && v.source !== "factory-worker") return null;
  if (!isRecord(v.usage)) return null;
  const u = {
    inputTokens: usageValue(v.usage.inputTokens),
    outputTokens: usageValue(v.usage.outputTokens),
    totalTokens: usageValue(v.usage.totalTokens),
    costUsd: usageValue(v.usage.costUsd),
  };
  if (Object.values(u).some((x) => x === undefined)) return null;
  const r: UsageRecord = {
    id: v.id,
    createdAt: v.createdAt,
    provider: v.provider,
    modelId: v.modelId,
    source: v.source,
    usage: u as UsageRecord["usage"],
  };
  if (typeof v.sessionId === "string") r.sessionId = v.sessionId;
  return r;
}

function normalizeUsage(value: unknown): UsageRecord[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: UsageRecord[] = [];
  for (const v of value) {
    const r = readUsageRecord(v);
    if (!r || seen.has(r.id)) continue;
    seen.add(r.id);
    out.push(r);
  }
  return lastN(out, MAX_USAGE_RECORDS);
}
export const readModelUsage = (store: KeyValueStore | null = pageStore()) =>
  normalizeUsage(readJson(KEY_MODEL_USAGE, store));

/** Appends valid records whose id is new; the oldest dropped beyond 2,000. Returns the stored list. */
export function addModelUsage(
  records: unknown[],
  store: KeyValueStore | null = pageStore(),
): UsageRecord[] {
  const list = readModelUsage(store);
  const ids = new Set(list.map((r) => r.id));
  for (const v of records) {
    const r = readUsageRecord(v);
    if (r && !ids.has(r.id)) {
      ids.add(r.id);
      list.push(r);
    }
  }
  const kept = lastN(list, MAX_USAGE_RECORDS);
  writeJson(KEY_MODEL_USAGE, kept, store);
  return kept;
}

/** Empties the local model usage history. */
export const clearModelUsage = (store: KeyValueStore | null = pageStore()) =>
  removeKey(KEY_MODEL_USAGE, store);
