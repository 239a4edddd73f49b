// Choosing a model by the published rankings: name keys, the per-catalogue
// index, the unambiguous match, eligibility and the orderings. Pure.
import type { AutoRoutingSettings } from "../storage/routing";

export const BENCHMARK_CATEGORIES = ["coding", "agentic", "intelligence", "latency"] as const;
export type BenchmarkCategory = (typeof BENCHMARK_CATEGORIES)[number];

export interface BenchmarkEntry {
  id: string;
  canonicalSlug: string;
  name: string;
  rank: number;
  promptUsdPerToken: number | null;
  completionUsdPerToken: number | null;
}

export interface BenchmarkCatalog {
  source: string;
  updatedAt: number;
  benchmarks: Record<BenchmarkCategory, BenchmarkEntry[]>;
}

/** The model fields ranking reads. */
export interface RankedModel {
  provider: string;
  id: string;
  name?: string;
}

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);
const txt = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

function readEntry(v: unknown): BenchmarkEntry | null {
  if (!isRecord(v)) return null;
  const rank = num(v.rank);
  if (rank === null) return null;
  return {
    id: txt(v.id),
    canonicalSlug: txt(v.canonicalSlug),
    name: txt(v.name),
    rank,
    promptUsdPerToken: num(v.promptUsdPerToken),
    completionUsdPerToken: num(v.completionUsdPerToken),
  };
}

/** The catalogue as the back end sent it, or null when it has none of that shape. */
export function readCatalog(v: unknown): BenchmarkCatalog | null {
  if (!isRecord(v) || !isRecord(v.benchmarks)) return null;
  const b = v.benchmarks;
  const list = (c: BenchmarkCategory) =>
    Array.isArray(b[c]) ? b[c].map(readEntry).filter((e): e is BenchmarkEntry => e !== null) : [];
  return {
    source: txt(v.source),
    updatedAt: num(v.updatedAt) ?? 0,
    benchmarks: Object.fromEntries(BENCHMARK_CATEGORIES.map((c) => [c, list(c)])) as Record<
      BenchmarkCategory,
      BenchmarkEntry[]
    >,
  };
}

const VENDOR_WORDS = /openrouter|openai|anthropic|google|xai|cursor|devin|ollama|lmstudio/g;

/** The comparable key of a model or entry name; null when too short to use. */
export function nameKey(text: string): string | null {
  const key = text
    .toLowerCase()
    .replace(/\([^)]*\)/g, "")
    .replace(VENDOR_WORDS, "")
    .replace(/[^a-z0-9]/g, "")
    .replace(/\d{8,}$/, "");
  return key.length >= 4 ? key : null;
}

// The same model names come back with every prompt: their keys are kept.
const known = new Map<string, string | null>();
function cachedKey(text: string): string | null {
  let key = known.get(text);
  if (key === undefined) {
    if (known.size > 50_000) known.clear();
    known.set(text, (key = nameKey(text)));
  }
  return key;
}
const keysOf = (texts: readonly string[]) => [
  ...new Set(texts.map(cachedKey).filter((k): k is string => k !== null)),
];

/** Each category's entries by name key. */
export type CatalogIndex = Record<BenchmarkCategory, Map<string, Set<BenchmarkEntry>>>;

export function buildIndex(catalog: BenchmarkCatalog): CatalogIndex {
  const index = {} as CatalogIndex;
  for (const c of BENCHMARK_CATEGORIES) {
    const map = new Map<string, Set<BenchmarkEntry>>();
    for (const e of catalog.benchmarks[c]) {
      for (const k of keysOf([e.id, e.canonicalSlug, e.name])) {
        const set = map.get(k) ?? new Set();
        set.add(e);
        map.set(k, set);
      }
    }
    index[c] = map;
  }
  return index;
}

// Built once per catalogue read and reused for every prompt.
const indexes = new WeakMap<BenchmarkCatalog, CatalogIndex>();
export function indexFor(catalog: BenchmarkCatalog): CatalogIndex {
  let index = indexes.get(catalog);
  if (!index) indexes.set(catalog, (index = buildIndex(catalog)));
  return index;
}

/** The one entry all of the model's keys point to in a category; null when none or ambiguous. */
export function matchEntry(
  index: CatalogIndex,
  category: BenchmarkCategory,
  model: RankedModel,
): BenchmarkEntry | null {
  let found: BenchmarkEntry | null = null;
  for (const k of keysOf([model.id, model.name ?? ""])) {
    const set = index[category].get(k);
    if (!set) continue;
    if (set.size !== 1) return null;
    const [e] = set;
    if (found && found !== e) return null;
    found = e;
  }
  return found;
}

const FALLBACK_ORDER: BenchmarkCategory[] = ["intelligence", "coding", "agentic"];

export interface Candidate<M> {
  model: M;
  rank: number;
  price: number | null;
}

export interface RankChoice<M> {
  model: M;
  rank: number;
  candidates: number;
}

type Objective = AutoRoutingSettings["objective"];
type Scope = Pick<AutoRoutingSettings, "objective" | "scope" | "provider">;

function candidate<M extends RankedModel>(
  index: CatalogIndex,
  category: BenchmarkCategory,
  objective: Objective,
  model: M,
): Candidate<M> | null {
  let entry: BenchmarkEntry | null;
  if (objective === "fastest") entry = matchEntry(index, "latency", model);
  else {
    entry = matchEntry(index, category, model);
    for (const c of FALLBACK_ORDER) entry ??= matchEntry(index, c, model);
  }
  if (!entry) return null;
  const { promptUsdPerToken: p, completionUsdPerToken: c } = entry;
  const price = p === null || c === null ? null : p + c;
  if (objective === "lowest-cost" && price === null) return null;
  return { model, rank: entry.rank, price };
}

const byPrice = <M>(a: Candidate<M>, b: Candidate<M>) =>
  a.price === b.price ? 0 : a.price === null ? 1 : b.price === null ? -1 : a.price - b.price;
const byRank = <M>(a: Candidate<M>, b: Candidate<M>) => a.rank - b.rank;

/** The candidates in the objective's order, best first. */
export function orderCandidates<M>(list: Candidate<M>[], objective: Objective): Candidate<M>[] {
  if (objective === "lowest-cost") return [...list].sort((a, b) => byPrice(a, b) || byRank(a, b));
  if (objective !== "balanced") return [...list].sort((a, b) => byRank(a, b) || byPrice(a, b));
  const highest = Math.max(...list.map((c) => c.rank));
  const pricePos = new Map(
    [...list].sort((a, b) => byPrice(a, b) || byRank(a, b)).map((c, i) => [c, i]),
  );
  const score = (c: Candidate<M>) =>
    (highest < 2 ? 0 : (0.75 * (c.rank - 1)) / (highest - 1)) +
    (list.length < 2 ? 0 : (0.25 * pricePos.get(c)!) / (list.length - 1));
  return [...list].sort((a, b) => score(a) - score(b) || byRank(a, b));
}

/** The best offered model for a category under the preferences; null without catalogue or candidate. */
export function chooseByRanking<M extends RankedModel>(
  catalog: BenchmarkCatalog | null,
  category: BenchmarkCategory,
  models: readonly M[],
  prefs: Scope,
): RankChoice<M> | null {
  if (!catalog) return null;
  const index = indexFor(catalog);
  const list: Candidate<M>[] = [];
  for (const m of models) {
    if (prefs.scope === "provider" && m.provider !== prefs.provider) continue;
    const c = candidate(index, category, prefs.objective, m);
    if (c) list.push(c);
  }
  const best = orderCandidates(list, prefs.objective)[0];
  return best ? { model: best.model, rank: best.rank, candidates: list.length } : null;
}
