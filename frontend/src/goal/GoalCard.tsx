// The goal card of the activity view: the running goal (status, journey,
// controls, tasks, team round) or the "Novo objetivo" form, and the
// validation confirmation.
import type { ComponentChildren } from "preact";
import { Modal } from "../ui/Modal";
import { useStore } from "../ui/store";
import type { GoalCardController } from "./card";
import { goalControls, journey, pauseHint, statusLine, summaryLine, taskLines } from "./display";
import { GoalForm, TeamRows } from "./GoalForm";
import type { GoalState } from "./state";
import { roundButton } from "./team";
import * as T from "./texts";
import "./goal.css";

/** Draws the picker of a row's model; `onPick` gets the model's key. */
export type RenderModel = (
  value: string,
  onPick: (key: string) => void,
  label: string,
) => ComponentChildren;

export interface GoalCardProps {
  card: GoalCardController;
  goal: GoalState | null;
  /** What the Builder link did last. */
  builderMessage: string;
  connected: boolean;
  modelsLoaded: boolean;
  folder: string;
  open: boolean;
  onToggle: () => void;
  renderModel: RenderModel;
}

export function GoalCard(p: GoalCardProps) {
  const s = useStore(p.card.state);
  const g = p.goal;
  const showForm = !g || s.newGoal;
  return (
    <section class="goal-card" aria-label={T.CARD_TITLE}>
      <button type="button" class="goal-card__toggle" aria-expanded={p.open} onClick={p.onToggle}>
        <span>{T.CARD_TITLE}</span>
        <span class="goal-card__summary">{g ? statusLine(g.status) : T.CARD_NONE}</span>
      </button>
      {p.open && (
        <div class="goal-card__body">
          {g && !s.newGoal && <RunningGoal {...p} goal={g} />}
          {showForm && <GoalForm card={p.card} renderModel={p.renderModel} />}
          {p.builderMessage && (
            <p class="goal-card__hint" role="status">
              {p.builderMessage}
            </p>
          )}
          {s.error && (
            <p class="goal-card__error" role="alert">
              {s.error}
            </p>
          )}
        </div>
      )}
      {s.confirming && (
        <ValidationDialog
          folder={g?.cwd || p.folder}
          commands={s.confirming}
          onConfirm={() => p.card.confirmValidation()}
          onCancel={() => p.card.cancelValidation()}
        />
      )}
    </section>
  );
}

function RunningGoal(p: GoalCardProps & { goal: GoalState }) {
  const g = p.goal;
  const s = useStore(p.card.state);
  const summary = summaryLine(g);
  const hint = pauseHint(g, p.builderMessage);
  return (
    <div class="goal-card__running">
      <p class="goal-card__objective">{g.objective}</p>
      {summary && <p class="goal-card__pending">{summary}</p>}
      {hint && <p class="goal-card__hint">{hint}</p>}
      <ol class="goal-card__journey">
        {journey(g).map((step) => (
          <li key={step.label} class={`goal-card__step goal-card__step--${step.state}`}>
            <strong>{step.label}</strong>
            <span>{step.detail}</span>
          </li>
        ))}
      </ol>
      {g.checkpoint && <p class="goal-card__hint">{g.checkpoint}</p>}
      {g.builder?.lastGate && (
        <p class="goal-card__hint">
          {T.GATE_LABEL}: {T.GATE_LABELS[g.builder.lastGate]}
        </p>
      )}
      <div class="goal-card__actions">
        {goalControls(g).map((c) => (
          <button
            key={c.action}
            type="button"
            disabled={s.sending}
            onClick={() => p.card.control(c.action)}
          >
            {c.label}
          </button>
        ))}
      </div>
      <BatchTasks goal={g} />
      {g.status === "active" && <TeamRound {...p} goal={g} />}
    </div>
  );
}

function BatchTasks({ goal }: { goal: GoalState }) {
  const lines = taskLines(goal);
  if (!lines.length) return null;
  return (
    <div class="goal-card__tasks">
      <h4>{T.TASKS_TITLE}</h4>
      <ul>
        {lines.map((t) => (
          <li key={t.id}>
            <span class="goal-card__task-id">{t.id}</span> {t.role && <span>· {t.role}</span>}{" "}
            <strong>{t.state}</strong>
            {t.verdict && <span class="goal-card__verdict"> {t.verdict}</span>}
            {t.reason && <span class="goal-card__hint"> — {t.reason}</span>}
            <div class="goal-card__hint">{t.usage}</div>
          </li>
        ))}
      </ul>
    </div>
  );
}

function TeamRound(p: GoalCardProps & { goal: GoalState }) {
  const s = useStore(p.card.state);
  const b = roundButton(p.goal, s.rows, { connected: p.connected, modelsLoaded: p.modelsLoaded });
  return (
    <div class="goal-card__round">
      <TeamRows card={p.card} renderModel={p.renderModel} />
      <p class="goal-card__hint">{b.budget}</p>
      <button
        type="button"
        disabled={b.disabled || s.sending}
        onClick={() => void p.card.startRound()}
      >
        {b.label}
      </button>
    </div>
  );
}

function ValidationDialog(p: {
  folder: string;
  commands: string[];
  onConfirm: () => void;
  onCancel: () => void;
}) {
  return (
    <Modal
      eyebrow={T.CARD_TITLE}
      title={T.VALIDATE_TITLE}
      labelId="goal-validate-title"
      onCancel={p.onCancel}
    >
      <p>{T.validateBody(p.folder)}</p>
      <ul class="goal-card__validators">
        {p.commands.map((c, i) => (
          <li key={i}>• {c}</li>
        ))}
      </ul>
      <div class="goal-card__actions">
        <button type="button" onClick={p.onCancel}>
          {T.CANCEL}
        </button>
        <button type="button" class="goal-card__primary" onClick={p.onConfirm}>
          {T.VALIDATE_CONFIRM}
        </button>
      </div>
    </Modal>
  );
}
