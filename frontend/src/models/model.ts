// Model entries read from the agent's list, the models offered to the
// user and the picker's filtering, order, rows and keyboard order. Pure.
import type { AgentModel } from "../agent/state";

export interface ModelCost {
  input?: number | null;
  output?: number | null;
  cacheRead?: number | null;
  cacheWrite?: number | null;
}

export interface ModelEntry {
  provider: string;
  id: string;
  selector?: string;
  name?: string;
  contextWindow?: number | null;
  reasoning?: boolean;
  thinking?: string[] | { efforts: string[]; [key: string]: unknown };
  input?: string[];
  cost?: ModelCost | null;
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);
const isTextList = (v: unknown): v is string[] =>
  Array.isArray(v) && v.every((x) => typeof x === "string");
const COST_KEYS = ["input", "output", "cacheRead", "cacheWrite"] as const;

/** One element of the agent's list as an entry; null without a non-blank text provider and id. */
export function readModelEntry(v: unknown): ModelEntry | null {
  if (!isObject(v)) return null;
  const { provider, id } = v;
  if (typeof provider !== "string" || !provider.trim() || typeof id !== "string" || !id.trim())
    return null;
  const m: ModelEntry = { provider, id };
  if (typeof v.selector === "string") m.selector = v.selector;
  if (typeof v.name === "string") m.name = v.name;
  if (v.contextWindow === null || typeof v.contextWindow === "number")
    m.contextWindow = v.contextWindow;
  if (typeof v.reasoning === "boolean") m.reasoning = v.reasoning;
  if (isTextList(v.thinking) || (isObject(v.thinking) && isTextList(v.thinking.efforts)))
    m.thinking = v.thinking as ModelEntry["thinking"];
  if (isTextList(v.input)) m.input = v.input;
  if ("cost" in v) {
    const c = v.cost;
    if (!isObject(c)) m.cost = null;
    else {
      const cost: ModelCost = {};
      for (const k of COST_KEYS) {
        if (!(k in c)) continue;
        const x = c[k];
        cost[k] = typeof x === "number" && Number.isFinite(x) && x >= 0 ? x : null;
      }
      m.cost = cost;
    }
  }
  return m;
}

export const readModelEntries = (list: readonly unknown[]): ModelEntry[] =>
  list.map(readModelEntry).filter((m): m is ModelEntry => m !== null);

export const modelKey = (m: { provider: string; id: string }) => `${m.provider}/${m.id}`;

export const displayName = (m: { id: string; name?: string }) => m.name?.trim() || m.id;

/** Free only when input and output cost exactly 0 and both cache costs are present and 0. */
export function isFree(m: ModelEntry): boolean {
  const c = m.cost;
  return !!c && c.input === 0 && c.output === 0 && c.cacheRead === 0 && c.cacheWrite === 0;
}

export const collator = new Intl.Collator("pt-BR");

const byProviderThenName = (a: ModelEntry, b: ModelEntry) =>
  collator.compare(a.provider, b.provider) || collator.compare(displayName(a), displayName(b));

/** The session's model as an entry, or null when it lacks a provider or id. */
export const currentEntry = (current: AgentModel | null | undefined): ModelEntry | null =>
  current ? readModelEntry(current) : null;

/** The list without repeated keys, the session's model added when missing, by provider then display name. */
export function offeredModels(
  list: readonly ModelEntry[],
  current: AgentModel | null | undefined,
): ModelEntry[] {
  const seen = new Set<string>();
  const out: ModelEntry[] = [];
  for (const m of list) {
    const k = modelKey(m);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(m);
  }
  const cur = currentEntry(current);
  if (cur && !seen.has(modelKey(cur))) out.push(cur);
  return out.sort(byProviderThenName);
}

/** "openai-codex" → "Openai Codex". */
export const providerLabel = (provider: string) =>
  provider
    .split(/[-_]/)
    .filter((p) => p !== "")
    .map((p) => p.charAt(0).toLocaleUpperCase("pt-BR") + p.slice(1))
    .join(" ");

export const providersOf = (models: readonly ModelEntry[]) =>
  [...new Set(models.map((m) => m.provider))].sort(collator.compare);

export type VendorFilter =
  { kind: "all" } | { kind: "favorites" } | { kind: "provider"; provider: string };

export interface PickerFilter {
  vendor: VendorFilter;
  freeOnly: boolean;
  search: string;
}

const normalizeSearch = (s: string) => s.trim().toLocaleLowerCase("pt-BR");
const haystack = (m: ModelEntry) =>
  `${displayName(m)} ${m.id} ${m.provider}`.toLocaleLowerCase("pt-BR");

/** Whether the model's display name, id and provider, joined by single blanks, hold the search text. */
export function matchesSearch(m: ModelEntry, search: string): boolean {
  const q = normalizeSearch(search);
  return q === "" || haystack(m).includes(q);
}

// Per list, made once: the models in display-name order with their
// lower-cased search text, so a keystroke neither sorts nor lower-cases.
interface Prepared {
  byName: ModelEntry[];
  hay: string[];
}
const prepared = new WeakMap<readonly ModelEntry[], Prepared>();
function prepare(models: readonly ModelEntry[]): Prepared {
  let p = prepared.get(models);
  if (!p) {
    const byName = [...models].sort((a, b) => collator.compare(displayName(a), displayName(b)));
    p = { byName, hay: byName.map(haystack) };
    prepared.set(models, p);
  }
  return p;
}

/** The models the filter keeps, favourites first, then the current model, then by display name. */
export function filterModels(
  models: readonly ModelEntry[],
  f: PickerFilter,
  favorites: ReadonlySet<string>,
  currentKey: string | null,
): ModelEntry[] {
  const { byName, hay } = prepare(models);
  const q = normalizeSearch(f.search);
  const ranks: ModelEntry[][] = [[], [], []];
  for (let i = 0; i < byName.length; i++) {
    const m = byName[i]!;
    if (f.freeOnly && !isFree(m)) continue;
    if (q !== "" && !hay[i]!.includes(q)) continue;
    const k = modelKey(m);
    if (f.vendor.kind === "favorites" && !favorites.has(k)) continue;
    if (f.vendor.kind === "provider" && m.provider !== f.vendor.provider) continue;
    ranks[favorites.has(k) ? 0 : k === currentKey ? 1 : 2]!.push(m);
  }
  return ranks.flat();
}

export type PickerRow =
  | { kind: "heading"; key: string; label: string; count: number }
  | { kind: "gap"; key: string }
  | { kind: "model"; key: string; model: ModelEntry };

export const ROW_HEIGHTS = { model: 46, heading: 25, gap: 8 } as const;
export const PICKER_OVERSCAN = 8;
export const rowHeight = (r: PickerRow) => ROW_HEIGHTS[r.kind];

/**
 * The picker's rows: with no vendor filter and no search a "Favoritos"
 * group first (so a favourite shows twice), then one group per provider,
 * each headed with its count; groups are parted by gaps.
 */
export function pickerRows(
  filtered: readonly ModelEntry[],
  f: PickerFilter,
  favorites: ReadonlySet<string>,
  favoritesLabel: string,
): PickerRow[] {
  const rows: PickerRow[] = [];
  const group = (id: string, label: string, models: readonly ModelEntry[]) => {
    if (models.length === 0) return;
    if (rows.length > 0) rows.push({ kind: "gap", key: `gap:${id}` });
    rows.push({ kind: "heading", key: `heading:${id}`, label, count: models.length });
    for (const m of models) rows.push({ kind: "model", key: `${id}:${modelKey(m)}`, model: m });
  };
  if (f.vendor.kind === "all" && normalizeSearch(f.search) === "") {
    group(
      "favorites",
      favoritesLabel,
      filtered.filter((m) => favorites.has(modelKey(m))),
    );
  }
  const byProvider = new Map<string, ModelEntry[]>();
  for (const m of filtered) {
    const list = byProvider.get(m.provider) ?? [];
    list.push(m);
    byProvider.set(m.provider, list);
  }
  for (const p of [...byProvider.keys()].sort(collator.compare))
    group(`provider:${p}`, p, byProvider.get(p)!);
  return rows;
}

/** The distinct model keys in row order: what up and down move over. */
export function navigationOrder(rows: readonly PickerRow[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const r of rows) {
    if (r.kind !== "model") continue;
    const k = modelKey(r.model);
    if (!seen.has(k)) {
      seen.add(k);
      out.push(k);
    }
  }
  return out;
}

/** The next highlighted key one step up (-1) or down (+1), wrapping both ways; the first when none is. */
export function stepHighlight(
  order: readonly string[],
  highlighted: string | null,
  dir: 1 | -1,
): string | null {
  if (order.length === 0) return null;
  const i = highlighted === null ? -1 : order.indexOf(highlighted);
  if (i < 0) return dir === 1 ? order[0]! : order[order.length - 1]!;
  return order[(i + dir + order.length) % order.length]!;
}

/** The index of the first row showing `key`, -1 when none does. */
export const firstRowOf = (rows: readonly PickerRow[], key: string | null) =>
  key === null ? -1 : rows.findIndex((r) => r.kind === "model" && modelKey(r.model) === key);

/** "{n}k", the context window in thousands, rounded. */
export const contextLabel = (n: number | null | undefined) =>
  typeof n === "number" && n > 0 ? `${Math.round(n / 1000)}k` : "";

/** A `list_ruvo_models` answer's models; null when it is not a JSON object holding a list `models`. */
export function parseModelListText(text: unknown): unknown[] | null {
  let v: unknown = text;
  if (typeof text === "string") {
    try {
      v = JSON.parse(text);
    } catch {
      return null;
    }
  }
  return isObject(v) && Array.isArray(v.models) ? v.models : null;
}

/** The name the top bar's model button shows for a session's model ("" when none). */
export function modelLabel(v: unknown): string {
  const entry = readModelEntry(v);
  return entry ? displayName(entry) : "";
}
