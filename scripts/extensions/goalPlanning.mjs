// @ts-check
// Planning a batch of workers: the role table, a Builder team read from `--builder64`, the
// dependency waves, the scope overlap check and the chain of a Builder round. Pure functions.
import {
  MAX_BUILDER_ROUNDS,
  MAX_BUILDER_TASKS_PER_GOAL,
  MAX_PARALLEL_TASKS,
  MAX_PARALLEL_TASKS_PER_GOAL,
  MAX_PARALLEL_WORKERS,
  clamp,
  cleanList,
  cleanText,
  isObject,
  nonNegative,
} from "./goalRecord.mjs";
import {
  BUILDER_DISCOVERY_ROLES,
  BUILDER_REVIEW_ROLES,
  BUILDER_ROLE_SKILLS,
  BUILDER_ROLE_TABLE,
  BUILDER_ROLES,
} from "./limits.gen.mjs";

/**
 * @import { BuilderRoleId } from "./limits.gen.mjs"
 * @typedef {import("./goalRecord.mjs").GoalRecord} GoalRecord
 * @typedef {import("./goalRecord.mjs").BatchTask} BatchTask
 * @typedef {import("./goalRecord.mjs").BuilderRecord} BuilderRecord
 * @typedef {import("./goalRecord.mjs").Participant} Participant
 * @typedef {import("./goalRecord.mjs").Plan} Plan
 */

const SINGLE_TASK = "Uma única tarefa não se beneficia de worktree paralelo.";
const OVERLAPPING_SCOPE =
  "Os escopos de arquivos declarados se sobrepõem; execute em ordem para evitar conflito.";

// The Brivo skills each role's worker loads: the back end's role table.
const ROLE_SKILLS = BUILDER_ROLE_SKILLS;

// The roles and their sets are the back end's table; a role that writes no changes analyses.
export const PARALLEL_AGENT_ROLES = BUILDER_ROLES;
export const PARALLEL_ANALYSIS_ROLES = Object.freeze(
  BUILDER_ROLES.filter((role) => !BUILDER_ROLE_TABLE[role].changes),
);
export const PARALLEL_REVIEW_ROLES = BUILDER_REVIEW_ROLES;
export const PARALLEL_DISCOVERY_ROLES = BUILDER_DISCOVERY_ROLES;
export const PARALLEL_ROLE_SKILLS = ROLE_SKILLS;

/** @param {unknown} role @returns {role is BuilderRoleId} */
export function isKnownRole(role) {
  return typeof role === "string" && Object.hasOwn(BUILDER_ROLE_TABLE, role);
}

/** @param {unknown} role */
export function isReviewRole(role) {
  return isKnownRole(role) && BUILDER_ROLE_TABLE[role].review;
}

/** @param {unknown} role */
export function isDiscoveryRole(role) {
  return isKnownRole(role) && BUILDER_ROLE_TABLE[role].discovery;
}

/** Output mode and skills of a task's role: a writer without skills when the role is unknown. @param {unknown} role */
export function roleFields(role) {
  return isKnownRole(role)
    ? {
        outputMode: BUILDER_ROLE_TABLE[role].changes ? "changes" : "analysis",
        skills: [...ROLE_SKILLS[role]],
      }
    : { outputMode: "changes", skills: [] };
}

/**
 * The team of a Builder goal from the JSON of `--builder64`.
 * @param {unknown} value
 * @returns {{ ok: true, builder: BuilderRecord, tasks: BatchTask[] } | { ok: false, message: string }}
 */
export function normalizeBuilderConfig(value) {
  if (!isObject(value) || !Array.isArray(value.tasks))
    return { ok: false, message: "Configuração do Builder inválida." };
  const rounds = value.maxRounds;
  const maxRounds =
    typeof rounds === "number" && Number.isInteger(rounds)
      ? clamp(rounds, 1, MAX_BUILDER_ROUNDS)
      : 2;
  if (value.tasks.length < 2 || value.tasks.length > MAX_PARALLEL_TASKS)
    return { ok: false, message: "O Builder precisa de 2 a 6 participantes." };
  const tasks = value.tasks.map((item, index) => {
    const task = isObject(item) ? item : {};
    const role = isKnownRole(task.role) ? task.role : "implementation";
    /** @type {BatchTask} */
    const cleaned = {
      id: cleanText(task.id, 64) || `builder-${index + 1}`,
      objective: cleanText(task.objective, 2000),
      role,
      model: cleanText(task.model, 240),
      thinking: cleanText(task.thinking, 40) || "auto",
      scope: cleanList(Array.isArray(task.files) ? task.files : task.scope, 240, 40),
      ...roleFields(role),
    };
    if (task.dependsOn !== undefined) cleaned.dependsOn = cleanList(task.dependsOn, 64, 6);
    return cleaned;
  });
  const refusal =
    (tasks.some((task) => task.objective === "") &&
      "Cada participante do Builder precisa de um foco.") ||
    (tasks.some((task) => task.model === "") &&
      "Escolha um modelo disponível para cada participante do Builder.") ||
    (new Set(tasks.map((task) => task.id)).size !== tasks.length &&
      "Cada participante do Builder precisa de um ID único.") ||
    (!tasks.some((task) => task.outputMode === "changes") &&
      "Inclua ao menos um implementador no Builder.") ||
    (!tasks.some((task) => isReviewRole(task.role)) &&
      "Inclua ao menos um revisor independente ou QA no Builder.");
  if (refusal) return { ok: false, message: refusal };
  return {
    ok: true,
    builder: {
      enabled: true,
      maxRounds,
      roundsUsed: 0,
      lastGate: "pending",
      targetBaseCommit: null,
      resume: null,
      roster: tasks.map(participantOf),
    },
    tasks,
  };
}

/** A roster participant: id, role, model, thinking and a non-empty scope. @param {Record<string, unknown>} task */
export function participantOf(task) {
  const scope = Array.isArray(task.files) ? task.files : task.scope;
  /** @type {Participant} */
  const participant = {
    id: /** @type {string} */ (task.id),
    role: /** @type {string} */ (task.role),
    model: /** @type {string} */ (task.model),
    thinking: /** @type {string} */ (task.thinking),
  };
  if (Array.isArray(scope) && scope.length > 0) participant.scope = scope;
  return participant;
}

/**
 * A scope entry as compared for overlap: trimmed, slashes forward, no leading "./" runs nor
 * trailing slashes, lower-cased ("" is the whole project). Lower-casing can only make two tasks
 * run one after the other, so it stays on case-sensitive file systems too.
 * @param {string} entry
 */
export function scopeKey(entry) {
  const key = entry
    .trim()
    .replace(/\\/g, "/")
    .replace(/^(?:\.\/)+/, "")
    .replace(/\/+$/, "")
    .toLowerCase();
  return key === "." ? "" : key;
}

/** The scope keys of a task, or null when it has none. @param {Record<string, unknown>} task */
export function taskScope(task) {
  const list = Array.isArray(task.files) ? task.files : Array.isArray(task.scope) ? task.scope : [];
  const keys = list.filter((entry) => typeof entry === "string").map(scopeKey);
  return keys.length > 0 ? keys : null;
}

/** @param {string[]} a @param {string[]} b */
export function scopesOverlap(a, b) {
  /** @param {string} x @param {string} y */
  const inside = (x, y) => x === y || x.startsWith(`${y}/`);
  return a.some((x) => x === "" || b.some((y) => y === "" || inside(x, y) || inside(y, x)));
}

/**
 * The waves of a batch: the first two ready tasks at a time, in batch order.
 * @param {Record<string, unknown>[]} tasks @param {string[]} newIds
 * @returns {{ ok: true, tasks: BatchTask[], waves: string[][] } | { ok: false, reason: string }}
 */
export function planTaskDependencyWaves(tasks, newIds) {
  const sourceIds = tasks.map((task, index) => cleanText(task.id, Infinity) || `task-${index + 1}`);
  if (new Set(sourceIds).size !== sourceIds.length)
    return { ok: false, reason: "duplicate-task-id" };
  const position = new Map(sourceIds.map((id, index) => [id, index]));
  /** @type {number[][]} */
  const dependencies = [];
  for (const [index, task] of tasks.entries()) {
    const list = task.dependsOn ?? [];
    if (!Array.isArray(list) || list.length > tasks.length)
      return { ok: false, reason: "invalid-dependencies" };
    /** @type {number[]} */
    const found = [];
    for (const name of list) {
      const at = typeof name === "string" ? position.get(name.trim()) : undefined;
      if (at === undefined || at === index || found.includes(at))
        return { ok: false, reason: "invalid-dependencies" };
      found.push(at);
    }
    dependencies.push(found);
  }
  /** @type {string[][]} */
  const waves = [];
  const done = new Set();
  while (done.size < tasks.length) {
    const ready = tasks
      .map((_, index) => index)
      .filter((index) => !done.has(index) && dependencies[index].every((at) => done.has(at)));
    if (ready.length === 0) return { ok: false, reason: "dependency-cycle" };
    const wave = ready.slice(0, MAX_PARALLEL_WORKERS);
    for (const index of wave) done.add(index);
    waves.push(wave.map((index) => newIds[index]));
  }
  const planned = tasks.map((task, index) => {
    /** @type {BatchTask} */
    const next = /** @type {BatchTask} */ ({
      ...task,
      id: newIds[index],
      dependsOn: dependencies[index].map((at) => newIds[at]),
    });
    if (!isKnownRole(next.role)) delete next.role;
    return next;
  });
  return { ok: true, tasks: planned, waves };
}

/**
 * The planning decision for a batch of the goal: not applicable, rejected, or sequential with a
 * reason; only the "repo-unknown" plan carries the planned tasks and their waves.
 * @param {GoalRecord | null} goal @param {Record<string, unknown>[]} tasks
 * @returns {Plan}
 */
export function planParallelTaskWorktrees(goal, tasks) {
  if (goal?.status !== "active")
    return { mode: "not-applicable", reason: "no-active-goal", workers: [] };
  if (!Array.isArray(tasks) || tasks.length === 0)
    return { mode: "not-applicable", reason: "no-tasks", workers: [] };
  const used = Math.floor(nonNegative(goal.parallelTasksUsed));
  const budget = goal.builder?.enabled ? MAX_BUILDER_TASKS_PER_GOAL : MAX_PARALLEL_TASKS_PER_GOAL;
  const remaining = Math.max(0, budget - used);
  if (tasks.length > remaining)
    return { mode: "rejected", reason: "over-budget", remaining, workers: [] };
  if (tasks.length === 1)
    return { mode: "sequential", reason: "single-task", message: SINGLE_TASK, workers: [] };
  if (tasks.length > MAX_PARALLEL_TASKS)
    return { mode: "rejected", reason: "too-many-tasks", workers: [] };
  const newIds = tasks.map((_, index) => `t${used + index + 1}`);
  const planned = planTaskDependencyWaves(tasks, newIds);
  if (!planned.ok) return { mode: "rejected", reason: planned.reason, workers: [] };
  const scopes = new Map(planned.tasks.map((task) => [task.id, taskScope(task)]));
  for (const wave of planned.waves) {
    for (let i = 0; i < wave.length; i += 1) {
      for (let j = i + 1; j < wave.length; j += 1) {
        const a = scopes.get(wave[i]);
        const b = scopes.get(wave[j]);
        if (a && b && scopesOverlap(a, b))
          return {
            mode: "sequential",
            reason: "overlapping-scope",
            message: OVERLAPPING_SCOPE,
            workers: [],
          };
      }
    }
  }
  return {
    mode: "sequential",
    reason: "repo-unknown",
    workers: [],
    taskIds: newIds,
    normalizedTasks: planned.tasks,
    waves: planned.waves,
  };
}

/**
 * Dependencies of a Builder round: discovery tasks in a chain, each writer after every discovery
 * task and the previous writer, every reviewer after all writers.
 * @param {Record<string, unknown>[]} tasks
 */
export function chainBuilderDependencies(tasks) {
  const discovery = tasks.filter((task) => isDiscoveryRole(task.role)).map((task) => task.id);
  const writers = tasks.filter((task) => task.outputMode !== "analysis").map((task) => task.id);
  return tasks.map((task) => {
    /** @type {unknown[]} */
    let dependsOn = [];
    if (isDiscoveryRole(task.role)) {
      const at = discovery.indexOf(task.id);
      dependsOn = at > 0 ? [discovery[at - 1]] : [];
    } else if (task.outputMode !== "analysis") {
      const at = writers.indexOf(task.id);
      dependsOn = [...discovery, ...(at > 0 ? [writers[at - 1]] : [])];
    } else if (isReviewRole(task.role)) {
      dependsOn = [...writers];
    }
    return { ...task, dependsOn };
  });
}

/** The refusal of a plan that is not admissible. @param {Plan} plan */
export function planRefusal(plan) {
  switch (plan.reason) {
    case "over-budget":
      return `Orçamento de tarefas da factory insuficiente (restam ${plan.remaining}).`;
    case "duplicate-task-id":
      return "Cada worker precisa de um ID único.";
    case "dependency-cycle":
      return "As dependências formam um ciclo; reorganize as tarefas.";
    case "invalid-dependencies":
      return "Uma dependência aponta para uma tarefa ausente ou inválida.";
    case "too-many-tasks":
      return "O lote ultrapassa o limite seguro da factory.";
    case "single-task":
      return SINGLE_TASK;
    case "overlapping-scope":
      return OVERLAPPING_SCOPE;
    default:
      return "Este lote não é elegível para a factory.";
  }
}
