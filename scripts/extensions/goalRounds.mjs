// @ts-check
// What a batch's one result means for the goal: the Builder review gate, the checkpoint of a
// correction round, the request the front end runs, a cancelled batch, and the texts that tell
// the model and the user how it went. Pure functions.
import { cutText } from "./goalValidation.mjs";
import { MAX_PARALLEL_TASKS, isObject, listOf, nonNegative } from "./goalRecord.mjs";
import { isReviewRole } from "./goalPlanning.mjs";

/**
 * @typedef {import("./goalRecord.mjs").GoalRecord} GoalRecord
 * @typedef {import("./goalRecord.mjs").BatchRecord} BatchRecord
 * @typedef {import("./goalRecord.mjs").BuilderGate} BuilderGate
 * @typedef {import("./goalRecord.mjs").Checkpoint} Checkpoint
 */

const CANCELLED_RESULT = Object.freeze({
  ok: false,
  stage: "aborted",
  cancelled: true,
  merged: [],
  conflicted: [],
  failed: [],
  noop: [],
});
const COMMIT = /^[0-9a-f]{40,64}$/i;

/** @param {unknown} value */
export function commitOrNull(value) {
  return typeof value === "string" && COMMIT.test(value) ? value.toLowerCase() : null;
}

/** @param {unknown} result */
export function combinedValidationStatus(result) {
  const combined = isObject(result) ? result.combinedValidation : undefined;
  return isObject(combined) ? combined.status : undefined;
}

/**
 * The review gate of a Builder batch: passed only for a candidate that every reviewer approved,
 * citing that exact commit.
 * @param {readonly Record<string, unknown>[]} tasks @param {Record<string, unknown>} result
 * @returns {BuilderGate}
 */
export function builderGateForResult(tasks, result) {
  const reviewers = tasks.filter((task) => isReviewRole(task.role));
  if (reviewers.length === 0) return "missing-review-verdict";
  if (combinedValidationStatus(result) === "failed") return "changes-required";
  if (result.builderGate === "blocked") return "blocked";
  if (result.builderGate === "changes-required") return "changes-required";
  const candidate = commitOrNull(result.candidateCommit);
  const receipts = Array.isArray(result.gateReviewers) ? result.gateReviewers : [];
  const approved = reviewers.every((task) =>
    receipts.some(
      (receipt) =>
        isObject(receipt) &&
        receipt.taskId === task.id &&
        receipt.verdict === "PASS" &&
        receipt.valid === true &&
        receipt.evidenceCommit === candidate,
    ),
  );
  return result.builderGate === "review-passed" && candidate !== null && approved
    ? "review-passed"
    : "missing-review-verdict";
}

/**
 * The checkpoint a correction round starts from: the reviewed candidate, its base and every
 * writer's clean branch, or null when any of it cannot be trusted.
 * @param {GoalRecord} goal @param {readonly Record<string, unknown>[]} tasks
 * @param {Record<string, unknown>} result @returns {Checkpoint | null}
 */
export function builderCorrectionCheckpoint(goal, tasks, result) {
  const candidate = commitOrNull(result.candidateCommit);
  const base = commitOrNull(result.targetBaseCommit);
  if (candidate === null || base === null) return null;
  const known = goal.builder?.targetBaseCommit;
  if (typeof known === "string" && known.toLowerCase() !== base) return null;
  const writers = tasks.filter((task) => task.outputMode !== "analysis");
  const recovery = Array.isArray(result.recovery) ? result.recovery.filter(isObject) : [];
  if (writers.length === 0 || recovery.length !== writers.length) return null;
  const workers = Array.isArray(result.workers) ? result.workers.filter(isObject) : [];
  const branchPattern = new RegExp(
    `^ruvo-roruvo/goal-${goal.id.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}/task-[A-Za-z0-9_-]+$`,
  );
  /** @type {string[]} */
  const branches = [];
  let lastCommit = "";
  for (const writer of writers) {
    const entries = recovery.filter((entry) => entry.taskId === writer.id);
    if (entries.length !== 1) return null;
    const entry = entries[0];
    const commit = commitOrNull(entry.commit);
    const succeeded = workers.some(
      (worker) => worker.taskId === writer.id && worker.succeeded === true,
    );
    if (entry.clean !== true || !succeeded || commit === null) return null;
    if (typeof entry.branch !== "string" || !branchPattern.test(entry.branch)) return null;
    branches.push(entry.branch);
    lastCommit = commit;
  }
  if (lastCommit !== candidate) return null;
  return { candidateCommit: candidate, targetBaseCommit: base, recoveryBranches: branches };
}

/**
 * The request notice's JSON of a pending batch: the Builder batch request without the agent
 * executable, which the front end adds.
 * @param {GoalRecord} goal @param {BatchRecord} batch
 */
export function parallelRequest(goal, batch) {
  /** @type {Record<string, unknown>} */
  const goalContext = { objective: cutText(goal.objective, 1800) };
  if (typeof goal.criteria === "string" && goal.criteria !== "")
    goalContext.criteria = cutText(goal.criteria, 1600);
  if (typeof goal.checkpoint === "string" && goal.checkpoint !== "")
    goalContext.checkpoint = cutText(goal.checkpoint, 900);
  if (Array.isArray(goal.evidence))
    goalContext.evidence = goal.evidence.slice(-4).map((item) => cutText(String(item), 250));
  const builder = goal.builder?.enabled === true;
  return {
    goalId: goal.id,
    cwd: goal.cwd,
    requestedAt: batch.requestedAt,
    tasks: batch.tasks,
    taskIds: batch.taskIds,
    waves: batch.waves,
    builderMode: builder,
    builderResume: builder && goal.builder?.resume ? goal.builder.resume : undefined,
    validators: Array.isArray(goal.validators) ? goal.validators : [],
    goalContext,
  };
}

/**
 * A record whose pending batch was marked cancelled: done with the cancelled result; a Builder's
 * latest round is given back when a retry is allowed.
 * @param {GoalRecord} record @param {{ retry: boolean, recoveryRequired: boolean, result?: unknown }} how
 * @returns {GoalRecord}
 */
export function cancelledParallelBatchState(record, { retry, recoveryRequired, result }) {
  const batch = record.parallelBatch;
  if (batch?.status !== "pending-host") return record;
  /** @type {GoalRecord} */
  const next = {
    ...record,
    parallelBatch: {
      ...batch,
      status: "done",
      recoveryRequired,
      result: result ?? { ...CANCELLED_RESULT },
    },
  };
  const builder = record.builder;
  if (builder?.enabled) {
    const used = nonNegative(builder.roundsUsed);
    next.builder =
      retry && batch.builderRound === used
        ? { ...builder, roundsUsed: Math.max(0, used - 1), lastGate: "pending" }
        : { ...builder, lastGate: "missing-review-verdict" };
  }
  return next;
}

/** What the goal is told of the validators after an integration. @param {Record<string, unknown>} result */
export function validationSummary(result) {
  const combined = result.combinedValidation;
  if (!isObject(combined))
    return "Nenhum validador independente foi configurado para este objetivo; revise o resultado combinado e continue o objetivo.";
  if (combined.status === "passed")
    return "Os validadores configurados também passaram depois da integração; continue o objetivo e execute a validação final quando concluir.";
  const details = listOf(combined.results)
    .slice(0, 5)
    .filter(isObject)
    .map((entry) => {
      const exit = typeof entry.exitCode === "number" ? String(entry.exitCode) : "—";
      const output = typeof entry.output === "string" ? entry.output : "";
      return `${String(entry.command ?? "")} · exit ${exit}${output !== "" ? `\n${cutText(output, 1200)}` : ""}`;
    })
    .join("\n\n");
  const error = typeof combined.error === "string" ? combined.error : "";
  return cutText(
    `A validação pós-integração falhou ou foi interrompida. Corrija o que for necessário e não declare conclusão ainda. ${error}\n${details}`,
    6000,
  );
}

/** The outcome of a batch that did not succeed, in one line. @param {Record<string, unknown>} result */
export function outcomeText(result) {
  /** @param {unknown} entry */
  const idOf = (entry) => (isObject(entry) ? String(entry.taskId ?? "") : String(entry));
  const merged = listOf(result.merged).map(idOf);
  const conflicted = listOf(result.conflicted).map((entry) =>
    isObject(entry) ? `${idOf(entry)} (${String(entry.reason ?? "")})` : idOf(entry),
  );
  const failed = listOf(result.failed).map(idOf);
  const skipped = listOf(result.skipped).map((entry) =>
    isObject(entry) && typeof entry.blockedBy === "string" && entry.blockedBy !== ""
      ? `${idOf(entry)} (aguardava ${entry.blockedBy})`
      : idOf(entry),
  );
  const noop = listOf(result.noop).map(idOf);
  const parts = [
    merged.length > 0 ? `integrados ${merged.join(", ")}` : "",
    conflicted.length > 0 ? `conflitos em ${conflicted.join(", ")}` : "",
    failed.length > 0 ? `falhas em ${failed.join(", ")}` : "",
    skipped.length > 0 ? `bloqueadas por dependência ${skipped.join(", ")}` : "",
    noop.length > 0 ? `sem alterações commitadas em ${noop.join(", ")}` : "",
    result.stage === "uncertain" && typeof result.message === "string"
      ? `journal incerto: ${cutText(result.message, 450)}`
      : "",
  ];
  if (combinedValidationStatus(result) === "failed") {
    const error = /** @type {Record<string, unknown>} */ (result.combinedValidation).error;
    parts.push(
      typeof error === "string" && error !== ""
        ? `validação pós-merge falhou: ${cutText(error, 500)}`
        : "validação pós-merge falhou",
    );
  }
  const text = parts.filter((part) => part !== "").join("; ");
  return text === "" ? "motivo não especificado" : text;
}

/**
 * What the user approves for a batch: per task its id, role, model, thinking and scope, then its
 * objective. @param {{ tasks?: Record<string, unknown>[] }} params
 */
export function formatParallelApproval(params) {
  /** @param {unknown} value @param {number} max @param {string} fallback */
  const cut = (value, max, fallback) =>
    typeof value === "string" && value !== "" ? cutText(value, max) : fallback;
  const blocks = listOf(params?.tasks)
    .slice(0, MAX_PARALLEL_TASKS)
    .filter(isObject)
    .map((task) => {
      const scope = listOf(task.scope)
        .filter((entry) => typeof entry === "string")
        .map((entry) => cutText(/** @type {string} */ (entry), 120));
      const head = [
        cut(task.id, 64, ""),
        cut(task.role, 32, "agente"),
        cut(task.model, 100, "automático"),
        cut(task.thinking, 20, "pensamento automático"),
      ].join(" · ");
      return `${head} · ${scope.length > 0 ? scope.join(", ") : "escopo ausente"}\n${cut(task.objective, 280, "")}`;
    });
  return cutText(blocks.join("\n\n"), 1800);
}
