// Auto routing's pure rules: the thinking level for a tier, the model
// options the dialog lists, the steps that block activation and the
// decision records.
import type { AutoRoutingSettings } from "../storage/routing";
import { ROUTING_TIERS } from "../storage/routing";
import type { ModelEntry } from "../models/model";
import { collator, displayName, modelKey } from "../models/model";
import { chooseByRanking, type BenchmarkCatalog } from "./rank";
import * as T from "./texts";

export type Tier = (typeof ROUTING_TIERS)[number];
const WANTED: Record<Tier, string> = { light: "low", standard: "medium", complex: "high" };
const SCALE = ["minimal", "low", "medium", "high", "xhigh", "max"];

const effortsOf = (m: Pick<ModelEntry, "thinking">): string[] =>
  Array.isArray(m.thinking) ? m.thinking : (m.thinking?.efforts ?? []);

/** The thinking level a model gets for a tier. */
export function thinkingFor(m: Pick<ModelEntry, "thinking" | "reasoning">, tier: Tier): string {
  const efforts = effortsOf(m);
  if (!efforts.length) return m.reasoning === false ? "off" : "auto";
  const wanted = WANTED[tier];
  if (efforts.includes(wanted)) return wanted;
  const at = SCALE.indexOf(wanted);
  let best = efforts[0];
  let bestGap = Infinity;
  for (const e of efforts) {
    const i = SCALE.indexOf(e);
    const gap = i < 0 ? Infinity : Math.abs(i - at);
    if (gap < bestGap) [best, bestGap] = [e, gap];
  }
  return best;
}

/** What stops routing from being switched on; empty when it can be. */
export function blockingSteps(
  p: AutoRoutingSettings,
  keyConfigured: boolean,
  models: readonly ModelEntry[],
  catalog: BenchmarkCatalog | null,
): string[] {
  const steps: string[] = [];
  if (!keyConfigured && !p.classifierFallbackModel) steps.push(T.STEP_KEY);
  if (!models.length) steps.push(T.STEP_MODELS);
  if (p.scope === "provider" && !p.provider) steps.push(T.STEP_PROVIDER);
  if (
    p.selectionMode === "benchmark" &&
    !(["coding", "agentic", "intelligence"] as const).every((c) =>
      chooseByRanking(catalog, c, models, p),
    )
  )
    steps.push(T.STEP_RANKINGS);
  if (p.selectionMode === "manual" && ROUTING_TIERS.some((t) => !p.models[t]))
    steps.push(T.STEP_TIERS);
  return steps;
}

/** The keys chosen anywhere in the preferences (tiers and roles), without repeats. */
export const chosenKeys = (p: AutoRoutingSettings): string[] => [
  ...new Set([...Object.values(p.models), ...Object.values(p.roleModels)].filter(Boolean)),
];

const SEARCH_LIMIT = 40;
const SAMPLE_LIMIT = 24;

export interface ModelOptions {
  options: ModelEntry[];
  /** Set when a sample stands for the whole list: [shown, not shown]. */
  hint: [number, number] | null;
}

/** The models the dialog's selects offer: matches or a varied sample, plus every chosen model. */
export function modelOptions(
  models: readonly ModelEntry[],
  search: string,
  chosen: readonly string[],
): ModelOptions {
  const q = search.trim().toLowerCase();
  let picked: ModelEntry[];
  if (q) {
    picked = models
      .filter((m) => `${displayName(m)} ${m.id} ${m.provider}`.toLowerCase().includes(q))
      .slice(0, SEARCH_LIMIT);
  } else {
    const byProvider = new Map<string, ModelEntry[]>();
    for (const m of models) byProvider.set(m.provider, [...(byProvider.get(m.provider) ?? []), m]);
    const queues = [...byProvider.keys()].sort(collator.compare).map((p) => byProvider.get(p)!);
    picked = [];
    for (let i = 0; picked.length < SAMPLE_LIMIT && queues.some((q) => i < q.length); i++)
      for (const queue of queues)
        if (i < queue.length && picked.length < SAMPLE_LIMIT) picked.push(queue[i]);
  }
  const keys = new Set(picked.map(modelKey));
  const extra = models.filter((m) => chosen.includes(modelKey(m)) && !keys.has(modelKey(m)));
  const options = [...picked, ...extra];
  const hint: [number, number] | null =
    !q && options.length < models.length ? [options.length, models.length - options.length] : null;
  return { options, hint };
}

export const providersOf = (models: readonly ModelEntry[]) =>
  [...new Set(models.map((m) => m.provider))].sort(collator.compare);
