// @ts-check
// The goal record: its limits, statuses and notice prefixes, its written field order, the reading
// of the latest goal from a session branch, and the small text and number rules every handler
// applies to it. Nothing here changes a session.
import { createHash, randomUUID } from "node:crypto";
import { realpathSync } from "node:fs";

import { cutText } from "./goalValidation.mjs";
import {
  GOAL_LIMITS,
  GOAL_RECORD_FIELDS,
  GOAL_STATE_NOTICE,
  GOAL_STATUSES,
  PARALLEL_CANCEL_NOTICE,
  PARALLEL_REQUEST_NOTICE,
} from "./limits.gen.mjs";

export const GOAL_ENTRY = "com.ruvo-roruvo.goal.v1";
export const GOAL_STATE_EVENT = GOAL_STATE_NOTICE;
export const MAX_CONTINUATIONS = GOAL_LIMITS.maxContinuations;
export const DEFAULT_CONTINUATIONS = 4;
export const MAX_OBJECTIVE_CHARS = GOAL_LIMITS.maxObjectiveChars;
export const MAX_EVIDENCE_ITEMS = GOAL_LIMITS.maxEvidenceItems;
export const MAX_GOAL_DELEGATIONS = GOAL_LIMITS.maxGoalDelegations;
export const MAX_PARALLEL_WORKERS = 2;
export const MAX_PARALLEL_TASKS = GOAL_LIMITS.maxParallelTasks;
export const MAX_PARALLEL_TASKS_PER_GOAL = GOAL_LIMITS.maxParallelTasksPerGoal;
export const MAX_BUILDER_TASKS_PER_GOAL = GOAL_LIMITS.maxBuilderTasksPerGoal;
export const MAX_BUILDER_ROUNDS = GOAL_LIMITS.maxBuilderRounds;
export const DEFAULT_GOAL_DURATION_SECONDS = 1800;
export const MIN_GOAL_DURATION_SECONDS = GOAL_LIMITS.minGoalDurationSeconds;
export const MAX_GOAL_DURATION_SECONDS = GOAL_LIMITS.maxGoalDurationSeconds;
export const MAX_REMEMBERED_IDEMPOTENCY_KEYS = 512;

export const PARALLEL_REQUEST_EVENT = PARALLEL_REQUEST_NOTICE;
export const PARALLEL_CANCEL_EVENT = PARALLEL_CANCEL_NOTICE;

export { GOAL_STATUSES };

/**
 * @typedef {import("./limits.gen.mjs").GoalStatus} GoalStatus
 * @typedef {{ algorithm: string, digest: string, files: number, bytes: number }} Fingerprint
 * @typedef {{
 *   status: "running" | "passed" | "failed" | "stale",
 *   cwd: string,
 *   startedAt: number,
 *   finishedAt?: number,
 *   results: unknown[],
 *   aborted?: boolean,
 *   passed?: boolean,
 *   workspaceFingerprint?: Fingerprint,
 *   error?: string,
 *   unguarded?: string,
 * }} Validation
 * @typedef {{
 *   schemaVersion: number,
 *   id: string,
 *   name: string,
 *   description: string,
 *   limits: { maxCycles: number, maxDurationSeconds: number, maxDelegations: number },
 *   steps: { id: string, promptTemplate: string, validators?: string[] }[],
 * }} Program
 * @typedef {{
 *   programId: string,
 *   program: Program,
 *   currentStepId: string,
 *   rootObjective: string,
 *   validators: string[],
 *   previousOutcome?: "passed" | "failed",
 * }} ProgramState
 * @typedef {{
 *   schema: 1,
 *   id: string,
 *   status: GoalStatus,
 *   objective: string,
 *   criteria?: string,
 *   cwd: string,
 *   validators?: string[],
 *   checkpoint: string,
 *   evidence: string[],
 *   continuations: number,
 *   maxContinuations: number,
 *   maxDelegations: number,
 *   delegationsUsed: number,
 *   parallelTasksUsed: number,
 *   stagnantContinuations: number,
 *   progressRevision: number,
 *   consumedProgressRevision: number,
 *   repeatedFailureCount: number,
 *   startedAt: number,
 *   maxDurationSeconds: number,
 *   elapsedSeconds: number,
 *   activeSince?: number,
 *   updatedAt: number,
 *   idempotencyKeys: string[],
 *   program?: ProgramState,
 *   pauseReason?: string,
 *   lastErrorFingerprint?: string,
 *   validation?: Validation,
 *   manualConfirmedAt?: number,
 *   builder?: BuilderRecord,
 *   parallelBatch?: BatchRecord,
 * }} GoalRecord
 * @typedef {"pending" | "review-passed" | "changes-required" | "blocked"
 *   | "missing-review-verdict"} BuilderGate
 * @typedef {{ id: string, role: string, model: string, thinking: string, scope?: string[] }} Participant
 * @typedef {{ candidateCommit: string, targetBaseCommit: string, recoveryBranches: string[] }} Checkpoint
 * @typedef {{
 *   enabled: true,
 *   maxRounds: number,
 *   roundsUsed: number,
 *   lastGate: BuilderGate | undefined,
 *   targetBaseCommit: string | null,
 *   resume: Checkpoint | null,
 *   roster: Participant[],
 * }} BuilderRecord
 * @typedef {{ id: string, objective: string, role?: string, outputMode?: string,
 *   skills?: string[], dependsOn?: unknown, [key: string]: unknown }} BatchTask
 * @typedef {{
 *   status: "pending-host" | "done",
 *   requestedAt: number,
 *   tasks: BatchTask[],
 *   taskIds: string[],
 *   waves: string[][],
 *   builderRound?: number,
 *   recoveryRequired?: boolean,
 *   result?: unknown,
 * }} BatchRecord
 * @typedef {{
 *   mode: "not-applicable" | "rejected" | "sequential",
 *   reason: string,
 *   workers: never[],
 *   remaining?: number,
 *   message?: string,
 *   taskIds?: string[],
 *   normalizedTasks?: BatchTask[],
 *   waves?: string[][],
 * }} Plan
 * @typedef {{ type: string, customType?: string, data?: unknown, cwd?: unknown }} Entry
 * @typedef {{
 *   ui: { notify: (text: string, level: "info" | "warning") => void },
 *   sessionManager: { getBranch: () => Entry[] },
 *   hasPendingMessages: () => boolean,
 * }} Ctx
 * @typedef {{ content: { type: "text", text: string }[], isError: boolean }} ToolAnswer
 * @typedef {{
 *   zod: any,
 *   registerCommand: (name: string, command: { description: string, handler: (args: string, ctx: Ctx) => unknown }) => void,
 *   registerTool: (tool: object) => void,
 *   on: (event: string, handler: (event: any, ctx: Ctx) => unknown) => void,
 *   appendEntry: (customType: string, data: unknown) => void,
 *   sendUserMessage: (text: string) => void,
 * }} Zu
 */

// The written order of a new goal's fields: the back end's list.
const RECORD_FIELDS = GOAL_RECORD_FIELDS;

const KEY_DIGEST = /^[0-9a-f]{32}$/;

/** Trimmed and cut to `max` characters; anything but text becomes "". @param {unknown} value */
export function cleanText(value, max = 1000) {
  return typeof value === "string" ? cutText(value.trim(), max) : "";
}

/** @param {number} value @param {number} min @param {number} max */
export function clamp(value, min, max) {
  return Math.min(max, Math.max(min, value));
}

/** A finite number at least 0, or 0. @param {unknown} value */
export function nonNegative(value) {
  return typeof value === "number" && Number.isFinite(value) ? Math.max(0, value) : 0;
}

/** The text as a sentence: a final full stop unless it already ends with one. @param {string} text */
export function sentence(text) {
  return /[.!?…]$/.test(text) ? text : `${text}.`;
}

/** @param {unknown} value @returns {value is Record<string, unknown>} */
export function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** @param {unknown} error */
export function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

/** @param {unknown} value @returns {unknown[]} */
export function listOf(value) {
  return Array.isArray(value) ? value : [];
}

/**
 * Texts of a list, each cleaned to `max`, empty ones dropped, at most `count` kept.
 * @param {unknown} list @param {number} max @param {number} count
 */
export function cleanList(list, max, count) {
  return (Array.isArray(list) ? list : [])
    .map((item) => cleanText(item, max))
    .filter((item) => item !== "")
    .slice(0, count);
}

/** The time budget of a goal in seconds. @param {{ maxDurationSeconds?: unknown }} record */
export function durationBudgetSeconds(record) {
  const value = record.maxDurationSeconds;
  return typeof value === "number" && Number.isFinite(value)
    ? clamp(Math.floor(value), MIN_GOAL_DURATION_SECONDS, MAX_GOAL_DURATION_SECONDS)
    : DEFAULT_GOAL_DURATION_SECONDS;
}

/** Whole seconds of active time at `now`. @param {GoalRecord} record @param {number} now */
export function elapsedGoalSeconds(record, now) {
  let seconds = nonNegative(record.elapsedSeconds);
  if (record.status === "active" && typeof record.activeSince === "number") {
    if (Number.isFinite(record.activeSince))
      seconds += Math.max(0, (now - record.activeSince) / 1000);
  }
  return Math.floor(seconds);
}

/** @param {GoalRecord} record @param {number} now */
export function isGoalTimeExpired(record, now) {
  return elapsedGoalSeconds(record, now) >= durationBudgetSeconds(record);
}

/** Native delegated tasks the goal allows: its own budget of 0 to 2, else 2. @param {GoalRecord} record */
export function delegationBudget(record) {
  const value = record.maxDelegations;
  return Number.isInteger(value) && value >= 0 && value <= MAX_GOAL_DELEGATIONS
    ? value
    : MAX_GOAL_DELEGATIONS;
}

/**
 * The record's fields in their written order, without fields that have no value.
 * @param {Record<string, unknown>} record @returns {GoalRecord}
 */
export function ordered(record) {
  /** @type {Record<string, unknown>} */
  const out = {};
  for (const key of RECORD_FIELDS) if (record[key] !== undefined) out[key] = record[key];
  for (const [key, value] of Object.entries(record)) {
    if (value !== undefined && !(key in out)) out[key] = value;
  }
  return /** @type {GoalRecord} */ (out);
}

/**
 * The goal of a branch: the last custom goal entry whose data has schema 1, a text id and a text
 * objective; null when there is none. @param {readonly Entry[]} entries
 * @returns {GoalRecord | null}
 */
export function readLatestGoal(entries) {
  // Written out as a bare loop (no null guard on entries, which are objects, and no helper call
  // for the data check): a long branch is walked at every command.
  for (let i = entries.length - 1; i >= 0; i -= 1) {
    const entry = entries[i];
    if (entry.type !== "custom" || entry.customType !== GOAL_ENTRY) continue;
    const data = /** @type {{ schema?: unknown, id?: unknown, objective?: unknown } | null} */ (
      entry.data
    );
    if (
      data !== null &&
      typeof data === "object" &&
      data.schema === 1 &&
      typeof data.id === "string"
    ) {
      if (typeof data.objective === "string") return /** @type {GoalRecord} */ (data);
    }
  }
  return null;
}

// What is derived from a record, kept while the record lives: records are never changed once
// written, and every command reads and reports a goal that mostly did not change since the last.
/** @type {WeakMap<GoalRecord, { json?: string, keys?: string[] }>} */
const DERIVED = new WeakMap();

/** @param {GoalRecord} record */
export function derived(record) {
  let found = DERIVED.get(record);
  if (found === undefined) {
    found = {};
    DERIVED.set(record, found);
  }
  return found;
}

/** The compact JSON of a record. @param {GoalRecord} record */
export function recordJson(record) {
  const cache = derived(record);
  cache.json ??= JSON.stringify(record);
  return cache.json;
}

/** The retry-key digests a record carries: its last 512 texts of 32 lower-case hexadecimal digits. @param {GoalRecord} record */
export function rememberedKeys(record) {
  const cache = derived(record);
  if (cache.keys === undefined) {
    const keys = Array.isArray(record.idempotencyKeys) ? record.idempotencyKeys : [];
    cache.keys = keys
      .slice(-MAX_REMEMBERED_IDEMPOTENCY_KEYS)
      .filter((digest) => typeof digest === "string" && KEY_DIGEST.test(digest));
  }
  return cache.keys;
}

/** @param {Ctx} ctx @returns {readonly Entry[]} */
export function branchOf(ctx) {
  const branch = ctx.sessionManager.getBranch();
  return Array.isArray(branch) ? branch : [];
}

/**
 * The canonical folder of the session: the first "session" entry's cwd, else the process's
 * current folder. Throws when the folder cannot be resolved. @param {Ctx} ctx
 */
export function currentSessionCwd(ctx) {
  const header = branchOf(ctx).find(
    (entry) => entry?.type === "session" && typeof entry.cwd === "string",
  );
  return realpathSync(typeof header?.cwd === "string" ? header.cwd : process.cwd());
}

/** The digest under which a retry key is remembered. @param {string} key */
export function keyDigest(key) {
  return createHash("sha256").update(key, "utf8").digest("hex").slice(0, 32);
}

/** The failure class of an error text: what stays once numbers, ids and paths are blanked out. @param {unknown} text */
export function failureClassFingerprint(text) {
  const normalized = cleanText(text, 500)
    .toLowerCase()
    .replace(/[0-9a-f]{8}-[0-9a-f-]{27,}/g, "<id>")
    .replace(/\d+/g, "#")
    .replace(/(?:[a-z]:\\|\/)[^\s:]+/g, "<path>")
    .replace(/\s+/g, " ");
  if (normalized === "") return "unknown";
  return createHash("sha256").update(normalized, "utf8").digest("hex").slice(0, 16);
}

/**
 * A new goal's record, active from now.
 * @param {{ objective: string, criteria?: string, cwd: string, validators: string[],
 *   maxContinuations: number, maxDelegations: number, maxDurationSeconds: number,
 *   program?: ProgramState, builder?: BuilderRecord }} fields
 */
export function newGoal(fields) {
  const now = Date.now();
  return {
    schema: 1,
    id: randomUUID(),
    status: "active",
    objective: fields.objective,
    criteria: fields.criteria || undefined,
    cwd: fields.cwd,
    validators: fields.validators.length > 0 ? fields.validators : undefined,
    checkpoint: "",
    evidence: [],
    continuations: 0,
    maxContinuations: fields.maxContinuations,
    maxDelegations: fields.maxDelegations,
    delegationsUsed: 0,
    parallelTasksUsed: 0,
    builder: fields.builder,
    stagnantContinuations: 0,
    progressRevision: 0,
    consumedProgressRevision: 0,
    repeatedFailureCount: 0,
    startedAt: now,
    maxDurationSeconds: fields.maxDurationSeconds,
    elapsedSeconds: 0,
    activeSince: now,
    program: fields.program,
  };
}
