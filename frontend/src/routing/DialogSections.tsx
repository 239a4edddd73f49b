// The dialog's router-key and rankings sections.
import type { ModelEntry } from "../models/model";
import { displayName } from "../models/model";
import { useStore } from "../ui/store";
import type { RoutingDialogController } from "./dialog";
import { chooseByRanking } from "./rank";
import * as T from "./texts";

/** The wire value both back ends report for a key they keep protected. */
const PROTECTED_SOURCE = "windows-secure-storage";

export function KeySection(p: { dialog: RoutingDialogController; desktop: boolean }) {
  const { dialog } = p;
  const s = useStore(dialog.state);
  const { status, busy } = s;
  return (
    <section class="routing__section">
      <h3>{T.VAV_TITLE}</h3>
      {status.storageAvailable ? (
        <form
          class="routing__key"
          onSubmit={(e) => {
            e.preventDefault();
            void dialog.saveKey();
          }}
        >
          <input
            type="password"
            autocomplete="off"
            spellcheck={false}
            aria-label={status.configured ? T.KEY_REPLACE : T.KEY_PLACEHOLDER}
            placeholder={status.configured ? T.KEY_REPLACE : T.KEY_PLACEHOLDER}
            value={s.key}
            onInput={(e) => dialog.setKey(e.currentTarget.value)}
          />
          <button type="submit" disabled={!s.key.trim() || busy !== null}>
            {busy === "key" ? T.KEY_SAVING : T.KEY_SAVE}
          </button>
        </form>
      ) : (
        <p class="routing__hint">{p.desktop ? T.NO_STORAGE_DESKTOP : T.NO_STORAGE_COMPANION}</p>
      )}
      {status.configured && (
        <div class="routing__row">
          <span class="routing__mark">
            {status.source === "environment" ? T.MARK_ENV : T.MARK_CONFIGURED}
          </span>
          <button type="button" disabled={busy !== null} onClick={() => void dialog.test()}>
            {busy === "test" ? T.TESTING : T.TEST}
          </button>
          {status.source === PROTECTED_SOURCE && (
            <button type="button" disabled={busy !== null} onClick={() => void dialog.removeKey()}>
              {T.REMOVE}
            </button>
          )}
        </div>
      )}
      {s.keyNote && (
        <p class={s.keyNote.ok ? "routing__ok" : "routing__error"} role="status">
          {s.keyNote.text}
        </p>
      )}
      {s.lastTest && <p class="routing__hint">{s.lastTest}</p>}
    </section>
  );
}

const dateText = (ms: number) => new Date(ms).toLocaleString("pt-BR");

export function RankSection(p: { dialog: RoutingDialogController; models: readonly ModelEntry[] }) {
  const { dialog } = p;
  const s = useStore(dialog.state);
  const r = useStore(dialog.routing);
  const d = s.draft;
  return (
    <section class="routing__section">
      <h3>{T.RANK_TITLE}</h3>
      <div class="routing__row">
        <div class="routing__choices" role="radiogroup" aria-label={T.RANK_TITLE}>
          {(["benchmark", "manual"] as const).map((v) => (
            <label key={v}>
              <input
                type="radio"
                name="routing-mode"
                checked={d.selectionMode === v}
                onChange={() => dialog.edit({ selectionMode: v })}
              />
              {v === "benchmark" ? T.MODE_RANK : T.MODE_MANUAL}
            </label>
          ))}
        </div>
        <button
          type="button"
          disabled={!s.status.configured || s.busy !== null}
          onClick={() => void dialog.refreshRankings()}
        >
          {s.busy === "rankings" ? T.REFRESHING : T.REFRESH}
        </button>
      </div>
      {r.catalog ? (
        <p class="routing__hint">
          {r.stale ? T.CATALOG_STALE : T.CATALOG_FRESH} · {dateText(r.catalog.updatedAt)} ·{" "}
          {T.CATALOG_SOURCE}
        </p>
      ) : (
        <p class={r.catalogError ? "routing__error" : "routing__hint"}>
          {r.catalogError ?? T.NO_CATALOG}
        </p>
      )}
      {s.refreshError && <p class="routing__error">{T.REFRESH_FAILED(s.refreshError)}</p>}
      {d.selectionMode === "benchmark" && (
        <>
          <label class="routing__field">
            <span>{T.PRIORITY}</span>
            <select
              value={d.objective}
              onChange={(e) =>
                dialog.edit({ objective: e.currentTarget.value as typeof d.objective })
              }
            >
              {(Object.keys(T.OBJECTIVES) as (keyof typeof T.OBJECTIVES)[]).map((o) => (
                <option key={o} value={o}>
                  {T.OBJECTIVES[o]}
                </option>
              ))}
            </select>
          </label>
          {d.objective === "balanced" && <p class="routing__hint">{T.BALANCED_NOTE}</p>}
          <ul class="routing__preview">
            {T.PREVIEW.map(([category, label]) => {
              const c = chooseByRanking(r.catalog, category, p.models, d);
              return (
                <li key={category}>
                  <strong>{label}</strong>
                  <span>
                    {c
                      ? `${displayName(c.model)} · ${c.model.provider} — ${T.PREVIEW_RANK(c.rank, c.candidates)}`
                      : T.PREVIEW_NONE}
                  </span>
                </li>
              );
            })}
          </ul>
        </>
      )}
    </section>
  );
}
