// @ts-check
// The integration run of a Builder batch: one task worktree and one agent worker per task, wave
// after wave and at most two at a time, then the merges of the successful writers into the user's
// branch (batchMerges.mjs) or, in Builder mode, the review gate and the promotion of the reviewed
// commit (builderGate.mjs). The workers' prompts are built in workerPrompts.mjs and their
// processes run in workerProcesses.mjs; this module is the integrator's one import for the host.
import { createTaskWorktree, isNonBlankText, mergeTaskWorktree } from "./goalWorktree.mjs";
import {
  emptyLists,
  hasOutcome,
  integratePlainBatch,
  isAnalysis,
  prerequisitesOf,
  removeBatchWorktrees,
  workerReport,
} from "./batchMerges.mjs";
import { builderPreChecks, isBuilderReviewer, runBuilderGate } from "./builderGate.mjs";
import { buildParallelWorkerObjective, loadParallelTaskPlaybooks } from "./workerPrompts.mjs";
import {
  MAX_PARALLEL_WORKERS_PER_WAVE,
  buildParallelDependencyReports,
  runWorker,
  workerSucceeded,
} from "./workerProcesses.mjs";

/**
 * @import { BuilderBatchResult } from "./limits.gen.mjs"
 * @import { ConflictEntry, IntegrationContext, Plan, TaskRun } from "./batchMerges.mjs"
 * @import { BuilderPreCheck } from "./builderGate.mjs"
 * @import { GoalContext, Task } from "./workerPrompts.mjs"
 * @import { WorkerRoute } from "./workerProcesses.mjs"
 */
/**
 * @typedef {{ binary?: unknown, repoRoot?: unknown, signal?: AbortSignal,
 *   workerRoutes?: Record<string, WorkerRoute>, validators?: unknown,
 *   goalContext?: GoalContext | null, skillRoots?: unknown }} IntegrationOptions
 */

export {
  BUILDER_REVIEW_ROLES,
  MAX_SKILL_CONTEXT_CHARS,
  MAX_SKILL_FILE_CHARS,
  buildParallelWorkerObjective,
  loadParallelTaskPlaybooks,
} from "./workerPrompts.mjs";
export {
  DEFAULT_WORKER_TIMEOUT_MS,
  MAX_PARALLEL_WORKERS_PER_WAVE,
  READ_ONLY_AGENT_TOOLS,
  buildParallelDependencyReports,
  runWorker,
  safeWorkerReply,
  setWorkerTimeoutForTests,
  workerArguments,
  workerSucceeded,
} from "./workerProcesses.mjs";
export {
  builderReviewDecision,
  normalizeBuilderResume,
  validateBuilderTaskGraph,
  verifyBuilderEvidencePath,
} from "./builderGate.mjs";

/** @returns {BuilderBatchResult} */
function cancelledBeforeWork() {
  return { ok: false, stage: "aborted", cancelled: true, workers: [], ...emptyLists() };
}

/**
 * @param {string} repoRoot
 * @param {Map<string, TaskRun>} runs
 * @returns {BuilderBatchResult}
 */
function cancelledDuringRun(repoRoot, runs) {
  removeBatchWorktrees(repoRoot, runs);
  const workers = [...runs.values()]
    .filter(hasOutcome)
    .map((run) => workerReport(run, "cancelled"));
  return { ok: false, stage: "aborted", cancelled: true, workers, ...emptyLists() };
}

// The plan's tasks by id, in the plan's order.
/** @param {Plan} plan */
function planTasks(plan) {
  /** @type {Map<string, Task>} */
  const workers = new Map();
  for (const worker of Array.isArray(plan.workers) ? plan.workers : []) {
    if (worker && typeof worker.taskId === "string") workers.set(worker.taskId, worker.task ?? {});
  }
  return workers;
}

/**
 * @param {Plan} plan
 * @param {IntegrationOptions} [options]
 * @returns {Promise<BuilderBatchResult>}
 */
export async function runParallelIntegration(plan, options = {}) {
  if (plan === null || typeof plan !== "object" || plan.mode !== "parallel-worktrees") {
    throw new Error("runParallelIntegration exige um plano mode='parallel-worktrees'.");
  }
  const {
    binary,
    repoRoot,
    signal,
    workerRoutes = {},
    validators = [],
    goalContext = null,
    skillRoots = [],
  } = options;
  if (!isNonBlankText(binary)) throw new Error("binário Ruvo não informado.");
  if (!isNonBlankText(repoRoot)) throw new Error("repoRoot não informado.");
  if (signal?.aborted) return cancelledBeforeWork();

  const workers = planTasks(plan);
  /** @type {BuilderPreCheck | null} */
  let builder = null;
  if (plan.integration?.builderReviewGate === true) {
    const checked = builderPreChecks(plan, repoRoot);
    if ("refused" in checked) return checked.refused;
    builder = checked;
  }
  /** @type {IntegrationContext} */
  const context = {
    plan,
    binary,
    repoRoot,
    signal,
    workerRoutes,
    goalContext,
    skillRoots,
    workers,
    runs: new Map(),
    builder,
  };
  /** @type {ConflictEntry[]} */
  const conflicted = [];
  const failedCreation = await runWaves(context, conflicted);
  if (failedCreation) return failedCreation;
  if (signal?.aborted) return cancelledDuringRun(repoRoot, context.runs);
  if (builder) return runBuilderGate(context, conflicted, validators);
  return integratePlainBatch(context, conflicted, validators);
}

// The waves in order, each task prepared and then its workers run at most two at a time, until
// the batch is cancelled. Answers the result of a failed worktree creation, or null.
/**
 * @param {IntegrationContext} context
 * @param {ConflictEntry[]} conflicted
 * @returns {Promise<BuilderBatchResult | null>}
 */
async function runWaves(context, conflicted) {
  const { plan, signal, workers } = context;
  const waves =
    Array.isArray(plan.waves) && plan.waves.length > 0 ? plan.waves : [[...workers.keys()]];
  for (const wave of waves) {
    if (signal?.aborted) break;
    /** @type {string[]} */
    const ready = [];
    for (const taskId of Array.isArray(wave) ? wave : []) {
      const outcome = prepareTask(context, taskId, conflicted);
      if (typeof outcome === "object" && outcome !== null) return outcome;
      if (outcome === "ready") ready.push(taskId);
    }
    if (signal?.aborted) break;
    for (let start = 0; start < ready.length; start += MAX_PARALLEL_WORKERS_PER_WAVE) {
      if (signal?.aborted) break;
      await runGroup(context, ready.slice(start, start + MAX_PARALLEL_WORKERS_PER_WAVE));
    }
  }
  return null;
}

// Prepares one task of a wave: "ready", "skipped", "conflicted", null for an unknown id, or the
// result of a failed creation (after every worktree of the batch was removed).
/**
 * @param {IntegrationContext} context
 * @param {string} taskId
 * @param {ConflictEntry[]} conflicted
 * @returns {"ready" | "skipped" | "conflicted" | null | BuilderBatchResult}
 */
function prepareTask(context, taskId, conflicted) {
  const { plan, repoRoot, workers, runs, builder } = context;
  const task = workers.get(taskId);
  if (task === undefined) return null;
  const prerequisites = prerequisitesOf(task);
  const blockedBy = prerequisites.find((id) => runs.get(id)?.succeeded !== true);
  if (blockedBy !== undefined) {
    runs.set(taskId, { taskId, task, skipped: true, blockedBy });
    return "skipped";
  }
  const writerPrerequisites = prerequisites.filter((id) => !isAnalysis(workers.get(id)));
  // A Builder reviewer judges exactly the last writer's commit, so it takes no merges.
  const reviewer = builder !== null && isBuilderReviewer(task);
  let base = builder?.resume?.candidateCommit;
  if (writerPrerequisites.length > 0)
    base = runs.get(writerPrerequisites.at(reviewer ? -1 : 0) ?? "")?.branch;
  const created = createTaskWorktree(
    repoRoot,
    plan.goalId,
    taskId,
    base === undefined ? {} : { baseRef: base },
  );
  if (!created.ok) {
    removeBatchWorktrees(repoRoot, runs);
    return {
      ok: false,
      stage: "create",
      reason: created.reason,
      message: created.message,
      workers: [],
    };
  }
  /** @type {TaskRun & { branch: string, path: string }} */
  const run = {
    taskId,
    task,
    repoRoot: created.repoRoot,
    branch: created.branch,
    path: created.path,
    baseCommit: created.baseCommit,
    excludeAdded: created.excludeAdded,
  };
  runs.set(taskId, run);
  for (const id of reviewer ? [] : writerPrerequisites.slice(1)) {
    const merge = mergeTaskWorktree(run.path, runs.get(id)?.branch, run.branch);
    if (merge.ok) continue;
    run.succeeded = false;
    run.preparationConflict = true;
    conflicted.push({
      taskId,
      branch: run.branch,
      path: run.path,
      reason: `Não foi possível combinar as dependências ${prerequisites.join(", ")}.`,
      // git's own text already ends in a period: one full stop, not two.
      message: `Conflito ao incorporar ${id}: ${String(merge.message ?? merge.reason).replace(/\.+$/, "")}.`,
      task,
    });
    return "conflicted";
  }
  return "ready";
}

// Runs the workers of one group side by side and records their outcomes.
/**
 * @param {IntegrationContext} context
 * @param {string[]} taskIds
 */
async function runGroup(context, taskIds) {
  const { binary, signal, workerRoutes, goalContext, skillRoots, runs } = context;
  const started = taskIds.map((taskId) => {
    const run = /** @type {TaskRun & { path: string }} */ (runs.get(taskId));
    const { task } = run;
    run.route = workerRoutes?.[taskId] ?? null;
    const reports = buildParallelDependencyReports(task, runs);
    run.playbooks = loadParallelTaskPlaybooks(task, skillRoots);
    const prompt = buildParallelWorkerObjective(
      typeof task.objective === "string" ? task.objective : "",
      Array.isArray(task.files) ? task.files : task.scope,
      task.dependsOn,
      task.role,
      goalContext,
      reports,
      { outputMode: task.outputMode, playbooks: run.playbooks.loaded },
    );
    return runWorker({
      binary,
      cwd: run.path,
      prompt,
      route: run.route,
      signal,
      maxDurationSeconds: task.maxDurationSeconds,
      outputMode: task.outputMode,
    });
  });
  const outcomes = await Promise.all(started);
  taskIds.forEach((taskId, index) => {
    const run = /** @type {TaskRun} */ (runs.get(taskId));
    run.outcome = outcomes[index];
    run.succeeded = workerSucceeded(run.outcome);
  });
}
