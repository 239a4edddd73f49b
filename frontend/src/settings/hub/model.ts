// What the hub shows, computed from its inputs: the provider summary of
// "Geral", the about page's build lines and the update check on request.
import { checkForUpdate, resolveHttps, type FetchLike, type UpdateOffer } from "../../shell/update";
import { NO_UPDATE_ADDRESS, UPDATE_FAILED } from "./texts";
import { errorText } from "../../host/errors";

export interface OfferedModel {
  provider: string;
  id: string;
}

export const PROVIDERS_SHOWN = 8;

export interface ProviderSummary {
  vendors: number;
  models: number;
  /** The first providers in locale order, each with its model count. */
  shown: { provider: string; count: number }[];
  /** Providers beyond those shown. */
  more: number;
}

const collator = new Intl.Collator("pt-BR", { sensitivity: "base" });

export function providerSummary(models: readonly OfferedModel[]): ProviderSummary {
  const counts = new Map<string, number>();
  for (const m of models) counts.set(m.provider, (counts.get(m.provider) ?? 0) + 1);
  const providers = [...counts.keys()].sort(collator.compare);
  return {
    vendors: providers.length,
    models: models.length,
    shown: providers
      .slice(0, PROVIDERS_SHOWN)
      .map((provider) => ({ provider, count: counts.get(provider)! })),
    more: Math.max(0, providers.length - PROVIDERS_SHOWN),
  };
}

/** "14 de dezembro de 2026 às 20:01" style, in the user's time zone. */
export function compiledAt(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  return new Intl.DateTimeFormat("pt-BR", { dateStyle: "long", timeStyle: "short" }).format(d);
}

export type UpdateCheck =
  { kind: "current" } | { kind: "offer"; offer: UpdateOffer } | { kind: "failed"; text: string };

/**
 * The about page's check: the manifest against the version built into the
 * front end, whatever notice was dismissed. Without an https manifest
 * address nothing is fetched and the check says so, rather than claiming
 * the version is the latest having asked no one.
 */
export async function checkOnRequest(
  installed: string,
  manifestUrl: string,
  fetchFn: FetchLike,
): Promise<UpdateCheck> {
  if (!resolveHttps(manifestUrl)) return { kind: "failed", text: UPDATE_FAILED(NO_UPDATE_ADDRESS) };
  try {
    const offer = await checkForUpdate(installed, manifestUrl, fetchFn);
    return offer ? { kind: "offer", offer } : { kind: "current" };
  } catch (err) {
    return {
      kind: "failed",
      text: UPDATE_FAILED(errorText(err)),
    };
  }
}
