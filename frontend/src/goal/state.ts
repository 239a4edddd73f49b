// The goal state the goal extension publishes in its notices, read field by
// field: a field of the wrong kind is dropped, texts and lists are cut, so a
// notice never carries more into the page than the card can show.
import {
  BUILDER_GATES,
  GOAL_BATCH_STATUSES,
  GOAL_LIMITS,
  GOAL_STATE_NOTICE,
  GOAL_STATUSES,
  GOAL_VALIDATION_STATUSES,
  REVIEW_VERDICTS,
  type GoalBatch,
  type GoalBatchResult,
  type GoalBatchTask,
  type GoalBuilder,
  type GoalProgram,
  type GoalRosterEntry,
  type GoalSkippedEntry,
  type GoalState,
  type GoalTaskEntry,
  type GoalValidation,
  type GoalWorkerReport,
  type GoalWorkerUsage,
} from "../contract/commands.gen";
import { ROUTING_ROLES, type RoutingRole } from "../storage/routing";

// The goal's face is the back end's record (goal_records.hpp); the page's names for its parts.
export type { GoalProgram, GoalState, GoalStatus } from "../contract/commands.gen";
export type TaskEntry = GoalTaskEntry;
export type SkippedEntry = GoalSkippedEntry;
export type WorkerUsage = GoalWorkerUsage;
export type WorkerReport = GoalWorkerReport;
export type Validation = GoalValidation;
export type BatchResult = GoalBatchResult;
export type BatchTask = GoalBatchTask;
export type ParallelBatch = GoalBatch;
export type RosterEntry = GoalRosterEntry;
export type BuilderState = GoalBuilder;
export { GOAL_STATUSES };

export const GOAL_NOTICE = GOAL_STATE_NOTICE;
/** Tasks of one batch, the longest list of a batch the card shows. */
const BATCH = GOAL_LIMITS.maxParallelTasks;

/** The Builder's roles: the same thirteen the auto router ranks models for. */
export const ROLE_IDS = ROUTING_ROLES;
export type RoleId = RoutingRole;

/** What a goal notice reads as: a state, the goal cleared, or not goal state (shown as text). */
export type GoalNotice =
  { kind: "state"; state: GoalState } | { kind: "idle" } | { kind: "invalid" };

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown): number | undefined =>
  typeof v === "number" && Number.isFinite(v) ? v : undefined;
const bool = (v: unknown): boolean | undefined => (typeof v === "boolean" ? v : undefined);
/** A text cut to `max` code units; undefined when not a text. */
const text = (v: unknown, max: number): string | undefined =>
  typeof v === "string" ? v.slice(0, max) : undefined;
const texts = (v: unknown, count: number, max: number): string[] | undefined =>
  Array.isArray(v)
    ? v
        .filter((x): x is string => typeof x === "string")
        .slice(0, count)
        .map((x) => x.slice(0, max))
    : undefined;
const oneOf = <T extends string>(v: unknown, allowed: readonly T[]): T | undefined =>
  typeof v === "string" && (allowed as readonly string[]).includes(v) ? (v as T) : undefined;
const list = <T>(v: unknown, count: number, read: (x: Obj) => T | null): T[] | undefined =>
  Array.isArray(v)
    ? v
        .filter(isObj)
        .map(read)
        .filter((x): x is T => x !== null)
        .slice(0, count)
    : undefined;

/** Drops the keys whose value is undefined, so a dropped field is absent. */
function compact<T extends object>(o: T): T {
  for (const k of Object.keys(o) as (keyof T)[]) if (o[k] === undefined) delete o[k];
  return o;
}

const HEX = /^[0-9a-fA-F]+$/;
const ROSTER_ID = /^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$/;
const RECOVERY_BRANCH = /^ruvo-roruvo\/goal-[^/\s]+\/task-[^/\s]+$/;

function readEntry(o: Obj): TaskEntry | null {
  const taskId = text(o.taskId, 64);
  return taskId === undefined ? null : { taskId, reason: text(o.reason, 500) ?? "" };
}

function readUsage(v: unknown): WorkerUsage | undefined {
  if (!isObj(v)) return undefined;
  return compact({
    inputTokens: num(v.inputTokens),
    outputTokens: num(v.outputTokens),
    totalTokens: num(v.totalTokens),
    costUsd: num(v.costUsd),
  });
}

function readWorker(o: Obj): WorkerReport | null {
  const taskId = text(o.taskId, 64);
  if (taskId === undefined) return null;
  return compact({
    taskId,
    role: text(o.role, 40),
    outputMode: text(o.outputMode, 20),
    skillsLoaded: texts(o.skillsLoaded, 6, 80),
    skillsMissing: texts(o.skillsMissing, 6, 80),
    reviewVerdict: oneOf(o.reviewVerdict, REVIEW_VERDICTS),
    succeeded: bool(o.succeeded),
    model: text(o.model, 240),
    tier: text(o.tier, 40),
    thinking: text(o.thinking, 40),
    classifierSource: text(o.classifierSource, 40),
    routerCostUsd: num(o.routerCostUsd),
    routeReason: text(o.routeReason, 500),
    assistantReply: text(o.assistantReply, 2400),
    usage: readUsage(o.usage),
  });
}

function readFingerprint(v: unknown): Validation["workspaceFingerprint"] {
  if (!isObj(v) || v.algorithm !== "sha256") return undefined;
  if (typeof v.digest !== "string" || v.digest.length !== 64 || !HEX.test(v.digest))
    return undefined;
  if (!Number.isInteger(v.files) || !Number.isInteger(v.bytes)) return undefined;
  return {
    algorithm: "sha256",
    digest: v.digest,
    files: v.files as number,
    bytes: v.bytes as number,
  };
}

function readValidation(v: unknown): Validation | undefined {
  if (!isObj(v)) return undefined;
  return compact({
    status: oneOf(v.status, GOAL_VALIDATION_STATUSES),
    cwd: text(v.cwd, 4000),
    startedAt: num(v.startedAt),
    finishedAt: num(v.finishedAt),
    passed: bool(v.passed),
    error: text(v.error, 1000),
    results: list(v.results, 5, (r) => {
      const command = text(r.command, 280);
      if (command === undefined) return null;
      return compact({
        command,
        exitCode: Number.isInteger(r.exitCode) ? (r.exitCode as number) : null,
        timedOut: bool(r.timedOut),
        aborted: bool(r.aborted),
        durationMs: num(r.durationMs),
        output: text(r.output, 24_000),
      });
    }),
    workspaceFingerprint: readFingerprint(v.workspaceFingerprint),
  });
}

/** A batch result; null without its required `ok`. */
export function readBatchResult(v: unknown): BatchResult | null {
  if (!isObj(v) || typeof v.ok !== "boolean") return null;
  return compact({
    ok: v.ok,
    stage: text(v.stage, 80),
    cancelled: bool(v.cancelled),
    message: text(v.message, 1000),
    merged: list(v.merged, 8, readEntry),
    conflicted: list(v.conflicted, 8, readEntry),
    failed: list(v.failed, 8, readEntry),
    noop: list(v.noop, 8, readEntry),
    skipped: list(v.skipped, 8, (o) => {
      const e = readEntry(o);
      return e && { ...e, blockedBy: text(o.blockedBy, 64) ?? "" };
    }),
    workers: list(v.workers, BATCH, readWorker),
    combinedValidation: readValidation(v.combinedValidation),
  });
}

function readBatchTask(o: Obj): BatchTask | null {
  const id = text(o.id, 64);
  if (id === undefined) return null;
  return compact({
    id,
    objective: text(o.objective, 2000),
    role: text(o.role, 40),
    outputMode: text(o.outputMode, 20),
    skills: texts(o.skills, 6, 80),
    model: text(o.model, 240),
    thinking: text(o.thinking, 40),
    files: texts(o.files, 100, 260),
    dependsOn: texts(o.dependsOn, 6, 64),
  });
}

function readBatch(v: unknown): ParallelBatch | undefined {
  if (!isObj(v)) return undefined;
  const taskIds = texts(v.taskIds, BATCH, 64);
  const known = new Set(taskIds ?? []);
  const round = num(v.builderRound);
  const waves = Array.isArray(v.waves)
    ? v.waves
        .filter(Array.isArray)
        .slice(0, BATCH)
        .map((w: unknown[]) =>
          w.filter((id): id is string => typeof id === "string" && known.has(id)).slice(0, 2),
        )
    : undefined;
  return compact({
    status: oneOf(v.status, GOAL_BATCH_STATUSES),
    requestedAt: num(v.requestedAt),
    recoveryRequired: bool(v.recoveryRequired),
    builderRound:
      round !== undefined &&
      Number.isInteger(round) &&
      round >= 1 &&
      round <= GOAL_LIMITS.maxBuilderRounds
        ? round
        : undefined,
    taskIds,
    waves,
    tasks: list(v.tasks, BATCH, readBatchTask),
    result: readBatchResult(v.result) ?? undefined,
  });
}

function readProgram(v: unknown): GoalProgram | undefined {
  if (!isObj(v)) return undefined;
  const steps = texts(v.steps, 64, 64);
  const current = text(v.currentStepId, 64);
  if (!steps || current === undefined || !steps.includes(current)) return undefined;
  return compact({
    programId: text(v.programId, 64),
    name: text(v.name, 200),
    rootObjective: text(v.rootObjective, GOAL_LIMITS.maxObjectiveChars),
    currentStepId: current,
    steps,
  });
}

const commitOf = (v: unknown): string | undefined =>
  typeof v === "string" && v.length >= 40 && v.length <= 64 && HEX.test(v)
    ? v.toLowerCase()
    : undefined;

function readBuilder(v: unknown): BuilderState | undefined {
  if (!isObj(v) || v.enabled !== true) return undefined;
  const maxRounds = num(v.maxRounds);
  if (
    maxRounds === undefined ||
    !Number.isInteger(maxRounds) ||
    maxRounds < 1 ||
    maxRounds > GOAL_LIMITS.maxBuilderRounds
  )
    return undefined;
  const used = num(v.roundsUsed);
  const roundsUsed =
    used !== undefined && Number.isInteger(used) ? Math.min(Math.max(used, 0), maxRounds) : 0;
  let resume: BuilderState["resume"];
  if (isObj(v.resume)) {
    const branches = texts(v.resume.recoveryBranches, 6, 300)?.filter((b) =>
      RECOVERY_BRANCH.test(b),
    );
    resume = compact({
      candidateCommit: commitOf(v.resume.candidateCommit),
      targetBaseCommit: commitOf(v.resume.targetBaseCommit),
      recoveryBranches: branches && branches.length > 0 ? branches : undefined,
    });
  }
  return compact({
    enabled: true as const,
    maxRounds,
    roundsUsed,
    roster: list(v.roster, BATCH, (o): RosterEntry | null => {
      const role = oneOf(o.role, ROLE_IDS);
      if (typeof o.id !== "string" || !ROSTER_ID.test(o.id) || !role) return null;
      return compact({
        id: o.id,
        role,
        model: text(o.model, 240),
        thinking: text(o.thinking, 40) || "auto",
        scope: texts(o.scope, 40, 240),
      });
    }),
    lastGate: oneOf(v.lastGate, BUILDER_GATES),
    resume,
  });
}

const capped = (v: unknown, max: number): number | undefined => {
  const n = num(v);
  return n === undefined ? undefined : Math.min(n, max);
};

/** Reads the JSON of a goal state; "idle" clears, anything but schema 1 with a known status is invalid. */
export function readGoalState(v: unknown): GoalNotice {
  if (!isObj(v) || v.schema !== 1) return { kind: "invalid" };
  if (v.status === "idle") return { kind: "idle" };
  const status = oneOf(v.status, GOAL_STATUSES);
  if (!status || typeof v.id !== "string" || v.id === "") return { kind: "invalid" };
  const builder = readBuilder(v.builder);
  const maxDuration = num(v.maxDurationSeconds);
  const state: GoalState = compact({
    schema: 1 as const,
    id: v.id.slice(0, 200),
    status,
    objective: text(v.objective, GOAL_LIMITS.maxObjectiveChars) ?? "",
    startedAt: num(v.startedAt),
    cwd: text(v.cwd, 4000),
    criteria: text(v.criteria, GOAL_LIMITS.maxObjectiveChars),
    validators: texts(v.validators, 5, 280),
    checkpoint: text(v.checkpoint, 2000),
    evidence: texts(v.evidence, GOAL_LIMITS.maxEvidenceItems, 500),
    continuations: num(v.continuations),
    maxContinuations: num(v.maxContinuations),
    delegationsUsed: capped(v.delegationsUsed, GOAL_LIMITS.maxGoalDelegations),
    maxDelegations: capped(v.maxDelegations, GOAL_LIMITS.maxGoalDelegations),
    parallelTasksUsed: capped(
      v.parallelTasksUsed,
      builder ? GOAL_LIMITS.maxBuilderTasksPerGoal : GOAL_LIMITS.maxParallelTasksPerGoal,
    ),
    elapsedSeconds: num(v.elapsedSeconds),
    maxDurationSeconds:
      maxDuration !== undefined && maxDuration >= GOAL_LIMITS.minGoalDurationSeconds
        ? Math.min(maxDuration, GOAL_LIMITS.maxGoalDurationSeconds)
        : undefined,
    pauseReason: text(v.pauseReason, 500),
    updatedAt: num(v.updatedAt),
    manualConfirmedAt: num(v.manualConfirmedAt),
    validation: readValidation(v.validation),
    parallelBatch: readBatch(v.parallelBatch),
    program: readProgram(v.program),
    builder,
  });
  return { kind: "state", state };
}

/** A notice text that begins with the goal prefix; invalid JSON reads as not goal state. */
export function parseGoalNotice(notice: string): GoalNotice {
  if (!notice.startsWith(GOAL_NOTICE)) return { kind: "invalid" };
  try {
    return readGoalState(JSON.parse(notice.slice(GOAL_NOTICE.length)));
  } catch {
    return { kind: "invalid" };
  }
}

/** The goal counts as running while active or validating: no close, fork, copy or Builder entry. */
export const goalRunning = (state: GoalState | null | undefined): boolean =>
  state?.status === "active" || state?.status === "validation-running";
