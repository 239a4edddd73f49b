// The team rows of the goal card: the tasks they become, their dependencies,
// the checks before a start, default models, the team-round button and the
// saved teams of a project. Pure.
import { GOAL_LIMITS } from "../contract/commands.gen";
import type { SavedTeam, TeamTask } from "../storage/teams";
import { ANALYSIS_FIRST, REVIEWERS, ROLES, type Workflow } from "./roles";
import type { GoalState, RoleId, RosterEntry } from "./state";

export interface TeamRow {
  role: RoleId;
  model: string;
  thinking: string;
  focus: string;
  files: string;
}

export const MIN_ROWS = 2;
export const MAX_ROWS = GOAL_LIMITS.maxParallelTasks;
export const MAX_SAVED_TEAMS = 20;

export const ROW_COUNT_ERROR = "O Builder precisa de 2 a 6 participantes.";
export const NO_CHANGES_ERROR = "Inclua ao menos um agente de implementação.";
export const NO_REVIEWER_ERROR =
  "Inclua pelo menos um revisor, QA, especialista de SEO, acessibilidade ou segurança.";
export const MODEL_MISSING_ERROR =
  "Escolha um modelo disponível no catálogo do Ruvo para cada agente do Builder.";
export const ROUND_MODEL_GONE =
  "Um dos modelos escolhidos não está mais no catálogo do Ruvo. Atualize a lista de modelos e escolha novamente.";
export const ROUND_MODEL_BLANK =
  "Carregue o catálogo do Ruvo e escolha um modelo para cada agente.";
export const ONE_PROVIDER =
  "Os agentes estão no mesmo fornecedor. Use modelos de outros fornecedores para revisão cruzada.";

export const row = (role: RoleId, model = ""): TeamRow => ({
  role,
  model,
  thinking: "auto",
  focus: "",
  files: "",
});

export const initialRows = (): TeamRow[] => [row("implementation"), row("review")];

const provider = (model: string) => (model.includes("/") ? model.slice(0, model.indexOf("/")) : "");

/** What each row depends on, by index: a chain for a plain team, analysis → changes → reviewers for a Builder. */
export function dependencies(roles: RoleId[], builder: boolean): number[][] {
  if (!builder) return roles.map((_, i) => (i === 0 ? [] : [i - 1]));
  const analysis = roles.flatMap((r, i) => (ANALYSIS_FIRST.has(r) ? [i] : []));
  const changes = roles.flatMap((r, i) => (ROLES[r].output === "changes" ? [i] : []));
  return roles.map((r, i) => {
    if (ANALYSIS_FIRST.has(r)) {
      const before = analysis.filter((j) => j < i);
      return before.length ? [before[before.length - 1]] : [];
    }
    if (ROLES[r].output === "changes") {
      const previous = changes.filter((j) => j < i);
      return [...analysis, ...(previous.length ? [previous[previous.length - 1]] : [])];
    }
    if (REVIEWERS.has(r)) return [...changes];
    return [...analysis];
  });
}

/** The tasks the rows become, in order ("worker-<n>"). */
export function teamTasks(rows: TeamRow[], builder: boolean) {
  const deps = dependencies(
    rows.map((r) => r.role),
    builder,
  );
  const id = (i: number) => `worker-${i + 1}`;
  return rows.map((r, i) => {
    const role = ROLES[r.role];
    const focus = r.focus.trim();
    return {
      id: id(i),
      role: r.role,
      model: r.model,
      thinking: r.thinking || "auto",
      objective: focus
        ? `${role.instruction}\n\nFoco adicional do usuário: ${focus}`
        : role.instruction,
      files: r.files
        .split("\n")
        .map((f) => f.trim())
        .filter(Boolean),
      outputMode: role.output,
      skills: role.playbooks,
      dependsOn: deps[i].map(id),
    };
  });
}

/** The first check a Builder team fails, or null. */
export function builderRowsError(rows: TeamRow[], models: string[]): string | null {
  if (rows.length < MIN_ROWS || rows.length > MAX_ROWS) return ROW_COUNT_ERROR;
  if (!rows.some((r) => ROLES[r.role].output === "changes")) return NO_CHANGES_ERROR;
  if (!rows.some((r) => REVIEWERS.has(r.role))) return NO_REVIEWER_ERROR;
  if (rows.some((r) => !models.includes(r.model))) return MODEL_MISSING_ERROR;
  return null;
}

/** The model a new row gets: the first of a provider no row in `taken` uses, else the one at `index`. */
function pickModel(models: string[], taken: string[], index: number): string {
  if (!models.length) return "";
  const used = new Set(taken.map(provider));
  return models.find((m) => !used.has(provider(m))) ?? models[index % models.length];
}

/** Gives each row without a model one, spreading rows over providers. */
export function withDefaultModels(rows: TeamRow[], models: string[]): TeamRow[] {
  const out: TeamRow[] = [];
  rows.forEach((r, i) => {
    const model =
      r.model ||
      pickModel(
        models,
        out.map((o) => o.model),
        i,
      );
    out.push({ ...r, model });
  });
  return out;
}

/** The rows of a built-in workflow (at most 6), with models spread over providers. */
export const workflowRows = (w: Workflow, models: string[]): TeamRow[] =>
  withDefaultModels(
    w.roles.slice(0, MAX_ROWS).map((role) => row(role)),
    models,
  );

/** A row added by the user: "implementation" with a model of an unused provider, else the first. */
export function addedRow(rows: TeamRow[], models: string[]): TeamRow {
  const used = new Set(rows.map((r) => provider(r.model)));
  return row("implementation", models.find((m) => !used.has(provider(m))) ?? models[0] ?? "");
}

export const oneProviderWarning = (rows: TeamRow[]): string | null =>
  rows.length > 1 &&
  rows.every((r) => r.model) &&
  new Set(rows.map((r) => provider(r.model))).size === 1
    ? ONE_PROVIDER
    : null;

/** The rows a published roster stands for (its scope as the files, one per line). */
export const rosterRows = (roster: RosterEntry[]): TeamRow[] =>
  roster.map((e) => ({
    role: e.role,
    model: e.model ?? "",
    thinking: e.thinking,
    focus: "",
    files: (e.scope ?? []).join("\n"),
  }));

export interface RoundButton {
  label: string;
  disabled: boolean;
  budget: string;
}

/** The team-round button of a running goal and the budget line beside it. */
export function roundButton(
  g: GoalState,
  rows: TeamRow[],
  c: { connected: boolean; modelsLoaded: boolean },
): RoundButton {
  const builder = g.builder;
  const budget = builder ? GOAL_LIMITS.maxBuilderTasksPerGoal : GOAL_LIMITS.maxParallelTasksPerGoal;
  const left = Math.max(0, budget - (g.parallelTasksUsed ?? 0));
  const rounds = builder ? Math.max(0, builder.maxRounds - builder.roundsUsed) : 0;
  const pending = g.parallelBatch?.status === "pending-host";
  let line = `Orçamento restante: ${left} de ${budget} agentes`;
  if (builder) line += ` · ${rounds} rodadas restantes`;
  const label = pending
    ? "Equipe em execução…"
    : builder && rounds === 0
      ? "Limite de rodadas atingido"
      : left < 2
        ? "Limite de agentes atingido"
        : builder
          ? "Iniciar próxima rodada"
          : "Iniciar equipe";
  const disabled =
    !c.connected ||
    !c.modelsLoaded ||
    rows.some((r) => !r.model) ||
    rows.length > Math.min(MAX_ROWS, left) ||
    left < 2 ||
    (builder !== undefined && rounds === 0) ||
    pending;
  return { label, disabled, budget: line };
}

/** Why a team round cannot start with these rows, or null. */
export function roundRowsError(rows: TeamRow[], models: string[], builder: boolean): string | null {
  if (rows.some((r) => !r.model)) return ROUND_MODEL_BLANK;
  if (rows.some((r) => !models.includes(r.model))) return ROUND_MODEL_GONE;
  return builder ? builderRowsError(rows, models) : null;
}

// ---- saved teams ----------------------------------------------------------------

export const TEAM_SAVE_REFUSED =
  "Informe um nome e configure de 2 a 6 agentes. O limite é 20 equipes salvas por projeto.";
export const TEAM_SAVE_FAILED =
  "Não foi possível salvar a equipe no armazenamento local do navegador.";
export const TEAM_SAVED =
  "Equipe salva neste projeto. Modelos e níveis de pensamento ficam registrados localmente.";
export const TEAM_UPDATED =
  "Equipe atualizada neste projeto. Modelos e níveis de pensamento ficam registrados localmente.";
export const TEAM_REMOVED = "Perfil removido deste dispositivo; a equipe atual não foi alterada.";
export const TEAM_REMOVE_FAILED =
  "Não foi possível atualizar as equipes salvas no armazenamento local.";
export const teamApplied = (name: string) =>
  `Equipe “${name}” aplicada. Confira os modelos e o limite de agentes antes de iniciar.`;
export const LEGACY_TEAM_ID = "legacy-team";
export const LEGACY_TEAM_NAME = "Equipe salva";

const toTask = (r: TeamRow): TeamTask => ({ ...r });

/** The list after saving `rows` as `name`: the same name in any letter case is replaced; the 21st refused. */
export function saveTeam(
  teams: SavedTeam[],
  name: string,
  rows: TeamRow[],
  id: string,
  now: number,
): { ok: true; teams: SavedTeam[]; replaced: boolean } | { ok: false } {
  const trimmed = name.trim();
  if (!trimmed || trimmed.length > 64 || rows.length < MIN_ROWS || rows.length > MAX_ROWS)
    return { ok: false };
  const key = trimmed.toLocaleLowerCase("pt-BR");
  const at = teams.findIndex((t) => t.name.toLocaleLowerCase("pt-BR") === key);
  if (at >= 0) {
    const next = [...teams];
    next[at] = { ...teams[at], name: trimmed, updatedAt: now, tasks: rows.map(toTask) };
    return { ok: true, teams: next, replaced: true };
  }
  if (teams.length >= MAX_SAVED_TEAMS) return { ok: false };
  return {
    ok: true,
    teams: [...teams, { id, name: trimmed, updatedAt: now, tasks: rows.map(toTask) }],
    replaced: false,
  };
}

/** A saved team's rows; a role no longer known reads as "implementation". */
export const savedRows = (t: SavedTeam): TeamRow[] =>
  t.tasks.map((task) => ({
    role: (task.role in ROLES ? task.role : "implementation") as RoleId,
    model: task.model,
    thinking: task.thinking || "auto",
    focus: task.focus,
    files: task.files,
  }));
