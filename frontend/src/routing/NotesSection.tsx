// The dialog's notes: how the level is chosen, what the classifier sees,
// and a summary of the recent decisions.
import type { RouteDecision } from "../storage/routing";
import * as T from "./texts";

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

function decisionLine(d: RouteDecision): [string, string, string | null] {
  const head =
    typeof d.benchmarkCategory === "string"
      ? `${d.benchmarkCategory} · #${num(d.benchmarkRank)}`
      : `${String(d.tier)}${T.HISTORY_MANUAL}`;
  const extra =
    typeof d.benchmarkCategory === "string"
      ? T.HISTORY_CANDIDATES(
          num(d.benchmarkCandidates),
          new Date(num(d.benchmarkCatalogUpdatedAt)).toLocaleDateString("pt-BR"),
        )
      : null;
  return [head, `${d.modelId} · ${d.provider}`, extra];
}

export function NotesSection({ history }: { history: readonly RouteDecision[] }) {
  const count = (src: string) => history.filter((d) => d.classifierSource === src).length;
  const tokens = history.reduce((n, d) => n + num(d.routerInputTokens), 0);
  const cost = history.reduce((n, d) => n + num(d.routerCostUsd), 0);
  const routed = history
    .filter((d) => d.outcome === "routed")
    .slice(-4)
    .reverse();
  return (
    <section class="routing__section routing__notes">
      <h3>{T.NOTES_TITLE}</h3>
      <p class="routing__hint">{T.NOTE_THINKING}</p>
      <p class="routing__hint">{T.NOTE_PRIVACY}</p>
      {history.length > 0 && (
        <>
          <p>
            <strong>{T.HISTORY_COUNT(history.length)}</strong> —{" "}
            {T.HISTORY_SOURCES(count("vav"), count("ruvo-fallback"), count("none"))} ·{" "}
            {T.HISTORY_COST(tokens, cost)}
          </p>
          <ul class="routing__history">
            {routed.map((d) => {
              const [head, model, extra] = decisionLine(d);
              return (
                <li key={d.id}>
                  <strong>{head}</strong> <span>{model}</span>
                  {extra && <span class="routing__hint"> · {extra}</span>}
                </li>
              );
            })}
          </ul>
        </>
      )}
    </section>
  );
}
