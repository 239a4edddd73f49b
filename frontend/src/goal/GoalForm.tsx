// The "Novo objetivo" form of the goal card and its team rows and presets.
import { useEffect, useRef, useState } from "preact/hooks";
import { useStore } from "../ui/store";
import { CONTINUATIONS, LIMITS, MINUTES, ROUNDS, type GoalCardController } from "./card";
import type { RenderModel } from "./GoalCard";
import { ROLES, WORKFLOWS } from "./roles";
import { ROLE_IDS, type RoleId } from "./state";
import { MAX_ROWS, MIN_ROWS, oneProviderWarning, type TeamRow } from "./team";
import * as T from "./texts";

interface Props {
  card: GoalCardController;
  renderModel: RenderModel;
}

export function GoalForm({ card, renderModel }: Props) {
  const { form, sending, focusObjective } = useStore(card.state);
  const objective = useRef<HTMLTextAreaElement>(null);
  // Opened from the composer's Builder button or "Novo objetivo": the user goes on typing the
  // objective, also from the keyboard, instead of looking for the field in the panel.
  useEffect(() => {
    const field = objective.current;
    if (!focusObjective || !field) return;
    field.focus();
    field.scrollIntoView?.({ block: "nearest" });
    card.objectiveFocused();
  }, [focusObjective]);
  const number = (e: Event) => Number((e.currentTarget as HTMLSelectElement).value);
  const text = (e: Event) => (e.currentTarget as HTMLTextAreaElement).value;
  return (
    <form
      class="goal-card__form"
      onSubmit={(e) => {
        e.preventDefault();
        void card.start();
      }}
    >
      <h4>{T.FORM_TITLE}</h4>
      <label class="goal-card__field">
        <span>{T.OBJECTIVE_LABEL}</span>
        <textarea
          ref={objective}
          rows={3}
          maxLength={LIMITS.objective}
          value={form.objective}
          onInput={(e) => card.setForm({ objective: text(e) })}
        />
      </label>
      <fieldset class="goal-card__modes">
        {(["goal", "builder"] as const).map((mode) => (
          <label key={mode}>
            <input
              type="radio"
              name="goal-mode"
              checked={form.mode === mode}
              onChange={() => card.setForm({ mode })}
            />
            {mode === "goal" ? T.MODE_GOAL : T.MODE_BUILDER}
          </label>
        ))}
      </fieldset>
      <label class="goal-card__field">
        <span>{T.CRITERIA_LABEL}</span>
        <textarea
          rows={2}
          maxLength={LIMITS.criteria}
          value={form.criteria}
          onInput={(e) => card.setForm({ criteria: text(e) })}
        />
      </label>
      <label class="goal-card__field">
        <span>{T.VALIDATORS_LABEL}</span>
        <textarea
          rows={2}
          maxLength={LIMITS.validators}
          value={form.validators}
          onInput={(e) => card.setForm({ validators: text(e) })}
        />
        <small>{T.VALIDATORS_HINT}</small>
      </label>
      <div class="goal-card__limits">
        <label class="goal-card__field">
          <span>{T.CONTINUATIONS_LABEL}</span>
          <select
            value={form.continuations}
            onChange={(e) => card.setForm({ continuations: number(e) })}
          >
            {CONTINUATIONS.map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </select>
        </label>
        <label class="goal-card__field">
          <span>{T.MINUTES_LABEL}</span>
          <select value={form.minutes} onChange={(e) => card.setForm({ minutes: number(e) })}>
            {MINUTES.map((n) => (
              <option key={n} value={n}>
                {T.minutesOption(n)}
              </option>
            ))}
          </select>
        </label>
        {form.mode === "builder" && (
          <label class="goal-card__field">
            <span>{T.ROUNDS_LABEL}</span>
            <select value={form.rounds} onChange={(e) => card.setForm({ rounds: number(e) })}>
              {ROUNDS.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
      {form.mode === "builder" && <TeamRows card={card} renderModel={renderModel} />}
      <div class="goal-card__actions">
        <button
          type="submit"
          class="goal-card__primary"
          disabled={sending || !form.objective.trim()}
        >
          {T.START}
        </button>
      </div>
    </form>
  );
}

/** The team rows with their presets; shared by the form and the team round. */
export function TeamRows({ card, renderModel }: Props) {
  const { rows, teamNotice } = useStore(card.state);
  const warning = oneProviderWarning(rows);
  return (
    <div class="goal-card__team">
      <h4>{T.TEAM_TITLE}</h4>
      <Presets card={card} />
      {rows.map((r, i) => (
        <RowEditor
          key={i}
          index={i}
          row={r}
          card={card}
          renderModel={renderModel}
          removable={rows.length > MIN_ROWS}
        />
      ))}
      {rows.length < MAX_ROWS && (
        <button type="button" onClick={() => card.addRow()}>
          {T.ADD_ROW}
        </button>
      )}
      {warning && <p class="goal-card__warning">{warning}</p>}
      {teamNotice && (
        <p class="goal-card__hint" role="status">
          {teamNotice}
        </p>
      )}
    </div>
  );
}

function RowEditor(p: Props & { index: number; row: TeamRow; removable: boolean }) {
  const { card, index, row } = p;
  const text = (e: Event) => (e.currentTarget as HTMLTextAreaElement).value;
  return (
    <fieldset class="goal-card__row">
      <legend>{T.agentLabel(index + 1)}</legend>
      <label class="goal-card__field">
        <span>{T.ROLE_LABEL}</span>
        <select
          value={row.role}
          onChange={(e) =>
            card.setRow(index, { role: (e.currentTarget as HTMLSelectElement).value as RoleId })
          }
        >
          {ROLE_IDS.map((id) => (
            <option key={id} value={id}>
              {ROLES[id].label}
            </option>
          ))}
        </select>
      </label>
      <div class="goal-card__field">
        <span>{T.MODEL_LABEL}</span>
        {p.renderModel(
          row.model,
          (model) => card.setRow(index, { model }),
          `${T.MODEL_LABEL} · ${T.agentLabel(index + 1)}`,
        )}
      </div>
      <label class="goal-card__field">
        <span>{T.FOCUS_LABEL}</span>
        <input
          value={row.focus}
          maxLength={LIMITS.focus}
          onInput={(e) => card.setRow(index, { focus: text(e) })}
        />
      </label>
      <label class="goal-card__field">
        <span>{T.FILES_LABEL}</span>
        <textarea
          rows={1}
          value={row.files}
          onInput={(e) => card.setRow(index, { files: text(e) })}
        />
      </label>
      {p.removable && (
        <button type="button" class="goal-card__remove" onClick={() => card.removeRow(index)}>
          {T.REMOVE_ROW}
        </button>
      )}
    </fieldset>
  );
}

function Presets({ card }: { card: GoalCardController }) {
  const { teams } = useStore(card.state);
  const [name, setName] = useState("");
  const [chosen, setChosen] = useState("");
  const workflow = WORKFLOWS.find((w) => `w:${w.id}` === chosen);
  const saved = teams.find((t) => `t:${t.id}` === chosen);
  return (
    <div class="goal-card__presets">
      <label class="goal-card__field">
        <span>{T.PRESETS_LABEL}</span>
        <select
          value={chosen}
          onChange={(e) => {
            const v = (e.currentTarget as HTMLSelectElement).value;
            setChosen(v);
            if (v.startsWith("w:")) card.applyWorkflow(v.slice(2));
            else if (v.startsWith("t:")) card.applyTeam(v.slice(2));
          }}
        >
          <option value="">{T.PRESET_CHOOSE}</option>
          <optgroup label={T.WORKFLOWS_GROUP}>
            {WORKFLOWS.map((w) => (
              <option key={w.id} value={`w:${w.id}`}>
                {w.name}
              </option>
            ))}
          </optgroup>
          {teams.length > 0 && (
            <optgroup label={T.SAVED_GROUP}>
              {teams.map((t) => (
                <option key={t.id} value={`t:${t.id}`}>
                  {t.name}
                </option>
              ))}
            </optgroup>
          )}
        </select>
      </label>
      {workflow && <p class="goal-card__hint">{workflow.description}</p>}
      {saved && (
        <button type="button" onClick={() => (card.deleteTeam(saved.id), setChosen(""))}>
          {T.DELETE_TEAM}
        </button>
      )}
      <div class="goal-card__save">
        <input
          aria-label={T.TEAM_NAME_LABEL}
          placeholder={T.TEAM_NAME_LABEL}
          maxLength={64}
          value={name}
          onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="button" onClick={() => card.saveTeam(name)}>
          {T.SAVE_TEAM}
        </button>
      </div>
    </div>
  );
}
