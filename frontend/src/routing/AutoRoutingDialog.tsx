// "Modo automático": the routing preferences, the router key, the rankings
// and the recent decisions (a chunk of its own, loaded when first opened).
import { useEffect, useMemo } from "preact/hooks";
import { ModelPickerView } from "../models/ModelPicker";
import { modelKey, type ModelEntry } from "../models/model";
import { ROUTING_ROLES, ROUTING_TIERS, type AutoRoutingSettings } from "../storage/routing";
import { Modal } from "../ui/Modal";
import { useStore } from "../ui/store";
import type { RoutingDialogController } from "./dialog";
import { chosenKeys, modelOptions, providersOf } from "./model";
import { KeySection, RankSection } from "./DialogSections";
import { NotesSection } from "./NotesSection";
import * as T from "./texts";
import "./routing.css";

/** What the dialog's model pickers share with the top bar's: favourites and the list's state. */
export interface PickerSource {
  favorites: readonly string[];
  loading: boolean;
  error: string | null;
  toggleFavorite(key: string): void;
  refresh(): void;
}

export interface AutoRoutingDialogProps {
  dialog: RoutingDialogController;
  models: readonly ModelEntry[];
  picker: PickerSource;
  /** Outside the desktop window the storage note and the workers differ. */
  desktop: boolean;
  onClose: () => void;
  returnFocus?: () => HTMLElement | null;
}

export default function AutoRoutingDialog(p: AutoRoutingDialogProps) {
  const { dialog } = p;
  const s = useStore(dialog.state);
  const r = useStore(dialog.routing);
  useEffect(() => {
    void dialog.open();
    return () => dialog.close();
  }, [dialog]);
  const steps = dialog.steps();
  const d = s.draft;
  const blocked = d.enabled && steps.length > 0;
  return (
    <Modal
      eyebrow={T.DIALOG_EYEBROW}
      title={T.DIALOG_TITLE}
      labelId="velmo-routing-title"
      onCancel={p.onClose}
      returnFocus={p.returnFocus}
      class="routing"
    >
      <div class="routing__body">
        <label class="routing__enable">
          <input
            type="checkbox"
            role="switch"
            checked={d.enabled}
            onChange={(e) => dialog.edit({ enabled: e.currentTarget.checked })}
          />
          {T.ENABLE}
        </label>
        {steps.length > 0 && (
          <div class="routing__steps" role="status">
            <strong>{T.STEPS_TITLE}</strong>
            <ul>
              {steps.map((x) => (
                <li key={x}>{x}</li>
              ))}
            </ul>
          </div>
        )}
        <KeySection dialog={dialog} desktop={p.desktop} />
        <RankSection dialog={dialog} models={p.models} />
        <ChoiceSection dialog={dialog} models={p.models} picker={p.picker} desktop={p.desktop} />
        <NotesSection history={r.history} />
      </div>
      <footer class="routing__footer">
        {s.saved && (
          <p class={s.saved.ok ? "routing__ok" : "routing__error"} role="status">
            {s.saved.text}
          </p>
        )}
        <button
          type="button"
          class="routing__save"
          disabled={blocked}
          onClick={() => dialog.save()}
        >
          {d.enabled ? T.SAVE_ENABLE : T.SAVE_SETTINGS}
        </button>
      </footer>
    </Modal>
  );
}

/** One model choice through the model picker; `empty`, when given, is an entry for no model. */
function ModelSelect(p: {
  label: string;
  /** The section's heading already names it: the label is only read out. */
  quiet?: boolean;
  value: string;
  options: readonly ModelEntry[];
  empty?: string;
  picker: PickerSource;
  onChange: (key: string) => void;
}) {
  return (
    <div class="routing__field">
      {!p.quiet && <span aria-hidden="true">{p.label}</span>}
      <ModelPickerView
        models={p.options}
        value={p.value}
        favorites={p.picker.favorites}
        loading={p.picker.loading}
        error={p.picker.error}
        disabled={false}
        label={p.label}
        auto={p.empty === undefined ? null : { label: p.empty, detail: "" }}
        onPick={(m) => p.onChange(m ? modelKey(m) : "")}
        onToggleFavorite={(key) => p.picker.toggleFavorite(key)}
        onRefresh={() => p.picker.refresh()}
      />
    </div>
  );
}

/** The fallback model, the provider scope, the tier models and the role models. */
function ChoiceSection(p: {
  dialog: RoutingDialogController;
  models: readonly ModelEntry[];
  picker: PickerSource;
  desktop: boolean;
}) {
  const s = useStore(p.dialog.state);
  const d = s.draft;
  const chosen = chosenKeys(d);
  const { options, hint } = useMemo(
    () => modelOptions(p.models, s.search, [...chosen, d.classifierFallbackModel]),
    [p.models, s.search, chosen.join("\n"), d.classifierFallbackModel],
  );
  const providers = providersOf(p.models);
  const edit = (x: Partial<AutoRoutingSettings>) => p.dialog.edit(x);
  return (
    <>
      <section class="routing__section">
        <h3>{T.FALLBACK_TITLE}</h3>
        <ModelSelect
          label={T.FALLBACK_TITLE}
          quiet
          value={d.classifierFallbackModel}
          options={options}
          empty={T.FALLBACK_NONE}
          picker={p.picker}
          onChange={(v) => edit({ classifierFallbackModel: v })}
        />
      </section>
      <section class="routing__section">
        <h3>{T.SCOPE_TITLE}</h3>
        <div class="routing__choices" role="radiogroup" aria-label={T.SCOPE_TITLE}>
          {(["all", "provider"] as const).map((v) => (
            <label key={v}>
              <input
                type="radio"
                name="routing-scope"
                checked={d.scope === v}
                onChange={() => p.dialog.setScope(v)}
              />
              {v === "all" ? T.SCOPE_ALL : T.SCOPE_ONE}
            </label>
          ))}
        </div>
        {d.scope === "provider" && (
          <label class="routing__field">
            <span>{T.PROVIDER}</span>
            <select value={d.provider} onChange={(e) => edit({ provider: e.currentTarget.value })}>
              {!d.provider && <option value="" />}
              {providers.map((x) => (
                <option key={x} value={x}>
                  {x}
                </option>
              ))}
            </select>
          </label>
        )}
      </section>
      <section class="routing__section">
        <h3>
          {T.TIERS_TITLE} <span class="routing__count">{T.CHOSEN_COUNT(chosen.length)}</span>
        </h3>
        <input
          type="search"
          class="routing__search"
          placeholder={T.SEARCH}
          aria-label={T.SEARCH}
          value={s.search}
          onInput={(e) => p.dialog.setSearch(e.currentTarget.value)}
        />
        {hint && <p class="routing__hint">{T.OPTIONS_HINT(hint[0], hint[1])}</p>}
        {d.selectionMode === "manual" &&
          ROUTING_TIERS.map((t) => (
            <ModelSelect
              key={t}
              label={`${T.TIER_LABELS[t]} — ${T.TIER_HINTS[t]}`}
              value={d.models[t]}
              options={options}
              picker={p.picker}
              onChange={(v) => edit({ models: { ...d.models, [t]: v } })}
            />
          ))}
        <details class="routing__roles">
          <summary>{T.ROLES_TITLE}</summary>
          {p.desktop && <p class="routing__hint">{T.ROLES_DESKTOP_NOTE}</p>}
          {ROUTING_ROLES.map((r) => (
            <ModelSelect
              key={r}
              label={T.ROLE_LABELS[r]}
              value={d.roleModels[r]}
              options={options}
              empty={T.ROLE_DEFAULT}
              picker={p.picker}
              onChange={(v) => edit({ roleModels: { ...d.roleModels, [r]: v } })}
            />
          ))}
        </details>
      </section>
    </>
  );
}
