// Sending one prompt with routing: classify, pick the model and level,
// switch them on the agent, record the decision, then send. A classifier
// failure never blocks the send; a failed switch sets both back and blocks
// it, since the prompt would otherwise go to a model nobody announced.
import type { AgentModel } from "../agent/state";
import type { AutoRouteDecision } from "../contract/commands.gen";
import { modelKey, type ModelEntry } from "../models/model";
import { PromptNotSentError } from "../rpc/errors";
import type { AutoRoutingSettings, RouteDecision } from "../storage/routing";
import { errorText } from "../host/errors";
import { thinkingFor, type Tier } from "./model";
import {
  BENCHMARK_CATEGORIES,
  chooseByRanking,
  type BenchmarkCatalog,
  type BenchmarkCategory,
} from "./rank";
import * as T from "./texts";

/** What one routed send reads and calls. */
export interface SendContext<I> {
  prefs: AutoRoutingSettings;
  catalog: BenchmarkCatalog | null;
  models: readonly ModelEntry[];
  current: { model: AgentModel | null; thinkingLevel: string };
  classify(text: string): Promise<AutoRouteDecision>;
  setModel(provider: string, id: string): Promise<void>;
  setThinking(level: string): Promise<void>;
  send(prompt: string, images: I): Promise<void>;
  record(d: RouteDecision): void;
  warn(text: string): void;
  newId(): string;
  now(): number;
}

const TIERS: readonly string[] = ["light", "standard", "complex"];

export async function sendWithRouting<I>(
  ctx: SendContext<I>,
  prompt: string,
  images: I,
  classificationText: string,
): Promise<void> {
  const { prefs, current } = ctx;
  if (!prefs.enabled) return ctx.send(prompt, images);
  const cur = {
    provider: current.model?.provider ?? "",
    modelId: current.model?.id ?? "",
    thinkingLevel: current.thinkingLevel || "auto",
  };
  const base = { id: ctx.newId(), createdAt: ctx.now(), ...cur };
  let d: AutoRouteDecision;
  try {
    d = await ctx.classify(classificationText);
  } catch (err) {
    ctx.record({
      ...base,
      tier: "uncertain",
      classifierSource: "none",
      confidence: null,
      routerInputTokens: null,
      routerCostUsd: null,
      routerDurationMs: 0,
      outcome: "fallback",
    });
    const name = current.model?.name?.trim() || current.model?.id || T.CURRENT_SESSION;
    ctx.warn(T.ROUTER_DOWN(name, errorText(err)));
    return ctx.send(prompt, images);
  }
  const source = d.source === "vav" || d.source === "ruvo-fallback" ? d.source : "none";
  const figures = {
    classifierSource: source,
    confidence: typeof d.confidence === "number" ? d.confidence : null,
    routerInputTokens: d.inputTokens ?? null,
    routerCostUsd: d.costUsd ?? null,
    routerDurationMs: d.durationMs,
  } as const;
  const keep = (tier: string, outcome: string, warning: string) => {
    ctx.record({ ...base, ...figures, tier, outcome });
    ctx.warn(warning);
    return ctx.send(prompt, images);
  };
  if (!TIERS.includes(d.tier))
    return keep("uncertain", "kept-current", T.UNCERTAIN(Math.round((d.confidence ?? 0) * 100)));
  const tier = d.tier as Tier;
  const category: BenchmarkCategory = (BENCHMARK_CATEGORIES as readonly string[]).includes(
    d.benchmarkCategory,
  )
    ? (d.benchmarkCategory as BenchmarkCategory)
    : "intelligence";
  let model: ModelEntry | null = null;
  let ranking: Record<string, unknown> = {};
  if (prefs.selectionMode === "benchmark") {
    const c = chooseByRanking(ctx.catalog, category, ctx.models, prefs);
    if (c) {
      model = c.model;
      ranking = {
        benchmarkCategory: category,
        objective: prefs.objective,
        benchmarkRank: c.rank,
        benchmarkCandidates: c.candidates,
        benchmarkCatalogUpdatedAt: ctx.catalog?.updatedAt ?? null,
      };
    }
  } else {
    model =
      ctx.models.find(
        (m) =>
          modelKey(m) === prefs.models[tier] &&
          (prefs.scope !== "provider" || m.provider === prefs.provider),
      ) ?? null;
  }
  if (!model)
    return keep(
      tier,
      "fallback",
      prefs.selectionMode === "benchmark" ? T.NO_RANKED_MODEL(category) : T.NO_TIER_MODEL(tier),
    );
  const level = thinkingFor(model, tier);
  await applyRoute(ctx, cur, model, level);
  ctx.record({
    ...base,
    ...figures,
    tier,
    provider: model.provider,
    modelId: model.id,
    thinkingLevel: level,
    outcome: "routed",
    selectionMode: prefs.selectionMode,
    ...ranking,
  });
  return ctx.send(prompt, images);
}

/** Switches model then level; on a failure sets both back and throws the not-sent error. */
async function applyRoute<I>(
  ctx: SendContext<I>,
  cur: { provider: string; modelId: string; thinkingLevel: string },
  model: ModelEntry,
  level: string,
): Promise<void> {
  const modelChanges = modelKey(model) !== `${cur.provider}/${cur.modelId}`;
  try {
    if (modelChanges) await ctx.setModel(model.provider, model.id);
    if (level !== cur.thinkingLevel) await ctx.setThinking(level);
  } catch (err) {
    if (modelChanges && cur.provider && cur.modelId)
      await ctx.setModel(cur.provider, cur.modelId).catch(() => {});
    await ctx.setThinking(cur.thinkingLevel).catch(() => {});
    throw new PromptNotSentError(T.ROUTE_FAILED(errorText(err)));
  }
}
