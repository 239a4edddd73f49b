// The goal card's controller: the "Novo objetivo" form and its team rows,
// the saved teams of the project, the start and team-round commands, the
// status controls and the validation confirmation. Page thread only.
import { GOAL_LIMITS } from "../contract/commands.gen";
import { readJson } from "../storage/local";
import { legacyParallelTeamKey } from "../storage/keys";
import { readSavedTeam, readSavedTeams, writeSavedTeams, type SavedTeam } from "../storage/teams";
import { errorText } from "../host/errors";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import { parallelStartArguments, startArguments } from "./commands";
import type { GoalAction } from "./display";
import { WORKFLOWS } from "./roles";
import { goalRunning, type GoalState } from "./state";
import * as Team from "./team";

export const CONTINUATIONS = [2, 4, 6, 8] as const;
export const MINUTES = [15, 30, 60, 120] as const;
export const ROUNDS = [1, 2, 3] as const;
export const LIMITS = {
  objective: GOAL_LIMITS.maxObjectiveChars,
  criteria: GOAL_LIMITS.maxObjectiveChars,
  validators: 1500,
  focus: 1000,
} as const;

export interface GoalForm {
  objective: string;
  mode: "goal" | "builder";
  criteria: string;
  validators: string;
  continuations: number;
  minutes: number;
  rounds: number;
}

export interface CardState {
  form: GoalForm;
  rows: Team.TeamRow[];
  teams: SavedTeam[];
  /** The last message of the team rows and presets. */
  teamNotice: string | null;
  /** The last failure of a command of the card. */
  error: string | null;
  sending: boolean;
  /** The validators waiting for the user's confirmation; null when no dialog. */
  confirming: string[] | null;
  /** Whether the form shows even with a goal (after "Novo objetivo"). */
  newGoal: boolean;
  /** The form was just asked for: its objective field takes the focus once it is drawn. */
  focusObjective: boolean;
}

export interface CardDeps {
  runGoalCommand(action: string, args?: string): Promise<void>;
  goal(): GoalState | null;
  connected(): boolean;
  /** The open project's folder; "" when none. */
  folder(): string;
  /** The offered models' keys ("provider/id"). */
  models(): string[];
  uuid(): string;
  now(): number;
}

const emptyForm = (): GoalForm => ({
  objective: "",
  mode: "goal",
  criteria: "",
  validators: "",
  continuations: 4,
  minutes: 30,
  rounds: 2,
});

export class GoalCardController {
  // Written here alone; the card reads `state`.
  private readonly store: Store<CardState> = createStore<CardState>({
    form: emptyForm(),
    rows: Team.initialRows(),
    teams: [],
    teamNotice: null,
    error: null,
    sending: false,
    confirming: null,
    newGoal: false,
    focusObjective: false,
  });
  private rosterApplied = "";
  private goalId: string | null = null;
  private teamsFolder: string | null = null;

  constructor(private readonly deps: CardDeps) {}

  get state(): ReadonlyStore<CardState> {
    return this.store;
  }

  private patch(p: Partial<CardState>): void {
    this.store.set((s) => ({ ...s, ...p }));
  }

  setForm(p: Partial<GoalForm>): void {
    const form = { ...this.store.get().form, ...p };
    form.objective = form.objective.slice(0, LIMITS.objective);
    form.criteria = form.criteria.slice(0, LIMITS.criteria);
    form.validators = form.validators.slice(0, LIMITS.validators);
    this.patch({ form });
  }

  setRow(index: number, p: Partial<Team.TeamRow>): void {
    const rows = this.store
      .get()
      .rows.map((r, i) =>
        i === index ? { ...r, ...p, focus: (p.focus ?? r.focus).slice(0, LIMITS.focus) } : r,
      );
    this.patch({ rows });
  }

  addRow(): void {
    const { rows } = this.store.get();
    if (rows.length >= Team.MAX_ROWS) return;
    this.patch({ rows: [...rows, Team.addedRow(rows, this.deps.models())] });
  }

  removeRow(index: number): void {
    const { rows } = this.store.get();
    if (rows.length <= Team.MIN_ROWS) return;
    this.patch({ rows: rows.filter((_, i) => i !== index) });
  }

  /** The model list arrived: rows without a model get one. */
  onModels(): void {
    this.patch({ rows: Team.withDefaultModels(this.store.get().rows, this.deps.models()) });
  }

  /**
   * A new goal state: a Builder's roster replaces the rows, once per distinct
   * roster. Another goal (or none, as when another session is shown) drops a
   * pending validation question and the last command's failure: they were
   * about the goal shown before.
   */
  onGoal(g: GoalState | null): void {
    const id = g?.id ?? null;
    if (id !== this.goalId) {
      this.goalId = id;
      if (this.store.get().confirming || this.store.get().error)
        this.patch({ confirming: null, error: null });
    }
    const roster = g?.builder?.roster;
    if (!roster?.length) return;
    const key = JSON.stringify(roster);
    if (key === this.rosterApplied) return;
    this.rosterApplied = key;
    this.patch({ rows: Team.rosterRows(roster) });
  }

  applyWorkflow(id: string): void {
    const w = WORKFLOWS.find((x) => x.id === id);
    if (!w) return;
    this.patch({
      rows: Team.workflowRows(w, this.deps.models()),
      teamNotice: Team.teamApplied(w.name),
    });
  }

  // ---- saved teams ---------------------------------------------------------------

  /** Reads the project's saved teams; a team of older versions is offered once and moved into the list. */
  loadTeams(): void {
    const folder = this.deps.folder();
    if (folder === this.teamsFolder) return;
    this.teamsFolder = folder;
    if (!folder) {
      this.patch({ teams: [] });
      return;
    }
    let teams = readSavedTeams(folder);
    if (!teams.some((t) => t.id === Team.LEGACY_TEAM_ID)) {
      const old = readJson(legacyParallelTeamKey(folder));
      const tasks = Array.isArray(old) ? old : (old as { tasks?: unknown } | null)?.tasks;
      const legacy = readSavedTeam({
        id: Team.LEGACY_TEAM_ID,
        name: Team.LEGACY_TEAM_NAME,
        updatedAt: this.deps.now(),
        tasks,
      });
      if (legacy && teams.length < Team.MAX_SAVED_TEAMS) {
        teams = [...teams, legacy];
        writeSavedTeams(folder, teams);
      }
    }
    this.patch({ teams });
  }

  applyTeam(id: string): void {
    const t = this.store.get().teams.find((x) => x.id === id);
    if (t) this.patch({ rows: Team.savedRows(t), teamNotice: Team.teamApplied(t.name) });
  }

  saveTeam(name: string): void {
    const folder = this.deps.folder();
    const s = this.store.get();
    const out = folder
      ? Team.saveTeam(s.teams, name, s.rows, this.deps.uuid(), this.deps.now())
      : ({ ok: false } as const);
    if (!out.ok) {
      this.patch({ teamNotice: Team.TEAM_SAVE_REFUSED });
      return;
    }
    if (!writeSavedTeams(folder, out.teams)) {
      this.patch({ teamNotice: Team.TEAM_SAVE_FAILED });
      return;
    }
    this.patch({
      teams: out.teams,
      teamNotice: out.replaced ? Team.TEAM_UPDATED : Team.TEAM_SAVED,
    });
  }

  deleteTeam(id: string): void {
    const folder = this.deps.folder();
    const teams = this.store.get().teams.filter((t) => t.id !== id);
    if (!folder || !writeSavedTeams(folder, teams)) {
      this.patch({ teamNotice: Team.TEAM_REMOVE_FAILED });
      return;
    }
    this.patch({ teams, teamNotice: Team.TEAM_REMOVED });
  }

  // ---- commands ------------------------------------------------------------------

  private async send(action: string, args?: string): Promise<boolean> {
    this.patch({ sending: true, error: null });
    try {
      await this.deps.runGoalCommand(action, args);
      return true;
    } catch (err) {
      this.patch({ error: errorText(err) });
      return false;
    } finally {
      this.patch({ sending: false });
    }
  }

  /** Starts the goal of the form; a blank objective does nothing. */
  async start(): Promise<void> {
    const { form, rows } = this.store.get();
    if (!form.objective.trim()) return;
    const builder = form.mode === "builder";
    if (builder) {
      const error = Team.builderRowsError(rows, this.deps.models());
      if (error) {
        this.patch({ error });
        return;
      }
    }
    const args = startArguments({
      objective: form.objective,
      criteria: form.criteria,
      validators: form.validators,
      builder: builder ? { maxRounds: form.rounds, tasks: Team.teamTasks(rows, true) } : undefined,
      maxContinuations: form.continuations,
      maxMinutes: form.minutes,
    });
    if (await this.send("start", args)) this.patch({ form: emptyForm(), newGoal: false });
  }

  /** Starts a team round of the running goal with the rows. */
  async startRound(): Promise<void> {
    const g = this.deps.goal();
    if (!g) return;
    const { rows } = this.store.get();
    const builder = g.builder?.enabled === true;
    const error = Team.roundRowsError(rows, this.deps.models(), builder);
    if (error) {
      this.patch({ error });
      return;
    }
    await this.send("parallel", parallelStartArguments(Team.teamTasks(rows, builder)));
  }

  /** A status control; "validate" first asks for the user's confirmation. */
  control(action: GoalAction): void {
    if (action === "new") {
      this.patch({ newGoal: true, error: null, focusObjective: true });
      return;
    }
    if (action === "validate") {
      this.patch({ confirming: this.deps.goal()?.validators ?? [] });
      return;
    }
    void this.send(action);
  }

  /** The user confirmed the validators: only now "validate" is sent. */
  confirmValidation(): void {
    this.patch({ confirming: null });
    void this.send("validate");
  }

  cancelValidation(): void {
    this.patch({ confirming: null });
  }

  /**
   * The composer's draft becomes the objective of a Builder goal; false (the
   * draft kept) while a goal runs.
   */
  takeDraft(draft: string): boolean {
    if (goalRunning(this.deps.goal())) return false;
    this.setForm({ objective: draft.trim(), mode: "builder" });
    this.patch({ newGoal: true, error: null, focusObjective: true });
    return true;
  }

  /** The form has put the focus on the objective field. */
  objectiveFocused(): void {
    if (this.store.get().focusObjective) this.patch({ focusObjective: false });
  }
}
