// Auto-routing preferences and the history of routing decisions.
import { BUILDER_ROLES } from "../contract/commands.gen";
import { KEY_AUTO_ROUTE_HISTORY, KEY_AUTO_ROUTING } from "./keys";
import {
  isFiniteNumber,
  isRecord,
  isText,
  lastN,
  oneOf,
  pageStore,
  readJson,
  writeJson,
  type KeyValueStore,
} from "./local";

/** The Builder's roles, the back end's table: the auto router ranks models for each. */
export const ROUTING_ROLES = BUILDER_ROLES;
export type RoutingRole = (typeof ROUTING_ROLES)[number];
export const ROUTING_TIERS = ["light", "standard", "complex"] as const;
export const MAX_ROUTE_HISTORY = 200;

export interface AutoRoutingSettings {
  enabled: boolean;
  selectionMode: "benchmark" | "manual";
  objective: "quality" | "lowest-cost" | "fastest" | "balanced";
  scope: "provider" | "all";
  provider: string;
  classifierFallbackModel: string;
  models: Record<(typeof ROUTING_TIERS)[number], string>;
  roleModels: Record<RoutingRole, string>;
  confidenceThreshold: number;
}

const text = (v: unknown) => (isText(v) ? v : "");
const MODEL_KEY = /^[^/]+\/.+$/;

export function normalizeAutoRouting(value: unknown): AutoRoutingSettings {
  const v = isRecord(value) ? value : {};
  const models = isRecord(v.models) ? v.models : {};
  const roles = isRecord(v.roleModels) ? v.roleModels : {};
  const threshold = isFiniteNumber(v.confidenceThreshold)
    ? Math.min(0.95, Math.max(0.5, v.confidenceThreshold))
    : 0.62;
  const fallback = text(v.classifierFallbackModel);
  return {
    enabled: v.enabled === true,
    selectionMode: oneOf(v.selectionMode, ["benchmark", "manual"] as const, "manual"),
    objective: oneOf(
      v.objective,
      ["quality", "lowest-cost", "fastest", "balanced"] as const,
      "balanced",
    ),
    scope: oneOf(v.scope, ["provider", "all"] as const, "all"),
    provider: text(v.provider),
    classifierFallbackModel: MODEL_KEY.test(fallback) ? fallback : "",
    models: {
      light: text(models.light),
      standard: text(models.standard),
      complex: text(models.complex),
    },
    roleModels: Object.fromEntries(ROUTING_ROLES.map((r) => [r, text(roles[r])])) as Record<
      RoutingRole,
      string
    >,
    confidenceThreshold: threshold,
  };
}
export const readAutoRouting = (store: KeyValueStore | null = pageStore()) =>
  normalizeAutoRouting(readJson(KEY_AUTO_ROUTING, store));
export const writeAutoRouting = (
  settings: AutoRoutingSettings,
  store: KeyValueStore | null = pageStore(),
) => writeJson(KEY_AUTO_ROUTING, normalizeAutoRouting(settings), store);

/** A stored decision; the fields beyond those checked are kept as they are. */
export type RouteDecision = Record<string, unknown> & {
  id: string;
  createdAt: number;
  provider: string;
  modelId: string;
  thinkingLevel: string;
  routerDurationMs: number;
  classifierSource: "vav" | "ruvo-fallback" | "none";
};

function readDecision(v: unknown): RouteDecision | null {
  if (!isRecord(v)) return null;
  if (!isText(v.id) || !isText(v.provider) || !isText(v.modelId) || !isText(v.thinkingLevel))
    return null;
  if (!isFiniteNumber(v.createdAt) || !isFiniteNumber(v.routerDurationMs)) return null;
  if (
    v.classifierSource !== "vav" &&
    v.classifierSource !== "ruvo-fallback" &&
    v.classifierSource !== "none"
  )
    return null;
  return v as RouteDecision;
}

export function normalizeRouteHistory(value: unknown): RouteDecision[] {
  if (!Array.isArray(value)) return [];
  return lastN(
    value.map(readDecision).filter((d): d is RouteDecision => d !== null),
    MAX_ROUTE_HISTORY,
  );
}
export const readRouteHistory = (store: KeyValueStore | null = pageStore()) =>
  normalizeRouteHistory(readJson(KEY_AUTO_ROUTE_HISTORY, store));
/** Appends one decision, the oldest dropped beyond 200. */
export function addRouteDecision(
  decision: RouteDecision,
  store: KeyValueStore | null = pageStore(),
): boolean {
  return writeJson(
    KEY_AUTO_ROUTE_HISTORY,
    normalizeRouteHistory([...readRouteHistory(store), decision]),
    store,
  );
}
