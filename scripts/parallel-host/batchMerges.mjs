// @ts-check
// The integration of a plain batch: the merges of the successful writers into the user's branch,
// each chain behind its leaf in one merge; then, in both modes, the clean-up of the task
// worktrees, the validators and the done result with its worker reports.
import { cutText, maskSecrets, runValidationCommands } from "./goalValidation.mjs";
import { mergeTaskWorktree, removeTaskWorktree, runGit } from "./goalWorktree.mjs";
import { safeWorkerReply } from "./workerProcesses.mjs";

/**
 * @import { GoalContext, Playbooks, Task } from "./workerPrompts.mjs"
 * @import { WorkerOutcome, WorkerRoute } from "./workerProcesses.mjs"
 * @import { BuilderPreCheck } from "./builderGate.mjs"
 * @import { BuilderBatchResult, BuilderCombinedValidation, BuilderSkippedEntry,
 *   BuilderWorkerReport } from "./limits.gen.mjs"
 */
/**
 * The plan the host hands over: the waves of task ids and each task.
 * @typedef {{ mode: string, goalId: string, targetBranch: string, waves?: unknown,
 *   workers?: unknown, builderResume?: unknown, integration?: { builderReviewGate?: boolean } }}
 *   Plan
 * One task in a batch run: skipped (blockedBy), or with its worktree and, once it ran, its
 * worker's outcome.
 * @typedef {{ taskId: string, task: Task, skipped?: boolean, blockedBy?: string,
 *   repoRoot?: string, branch?: string, path?: string, baseCommit?: string,
 *   excludeAdded?: boolean, succeeded?: boolean, preparationConflict?: boolean,
 *   route?: WorkerRoute | null, playbooks?: Playbooks, outcome?: WorkerOutcome,
 *   integrityError?: string }} TaskRun
 * @typedef {{ plan: Plan, binary: string, repoRoot: string, signal?: AbortSignal,
 *   workerRoutes: Record<string, WorkerRoute>, goalContext: GoalContext | null,
 *   skillRoots: unknown, workers: Map<string, Task>, runs: Map<string, TaskRun>,
 *   builder: BuilderPreCheck | null }} IntegrationContext
 * @typedef {{ taskId: string, branch?: string, path?: string, reason: string,
 *   message: string, task?: Task }} ConflictEntry
 * @typedef {{ taskId: string, mergeCommit: string }} MergedEntry
 * @typedef {{ taskId: string, reason: string }} NoopEntry
 * @typedef {{ preparationConflicts: ConflictEntry[], mergeConflicts: ConflictEntry[],
 *   merged: MergedEntry[], noop: NoopEntry[], integrated: Set<string> }} Integration
 * The validators' run over the merged result: the back end's record.
 * @typedef {BuilderCombinedValidation} CombinedValidation
 */

const MAX_NOOP_REPLY_CHARS = 700;
const COUNT_GIT_TIMEOUT_MS = 10_000;
const MAX_VALIDATOR_LINES = 5;
const MAX_VALIDATOR_LINE_CHARS = 280;
const MAX_VALIDATION_ERROR_CHARS = 1000;

/** @param {Task | undefined} task */
export const isAnalysis = (task) => task?.outputMode === "analysis";
/**
 * @param {Task | undefined} task
 * @returns {string[]}
 */
export const prerequisitesOf = (task) => (Array.isArray(task?.dependsOn) ? task.dependsOn : []);

/** @returns {{ merged: MergedEntry[], conflicted: ConflictEntry[], failed: never[], noop: NoopEntry[] }} */
export function emptyLists() {
  return { merged: [], conflicted: [], failed: [], noop: [] };
}

// A worker report: `form` is "done", "gate" or "cancelled".
/**
 * @param {TaskRun & { outcome: WorkerOutcome, playbooks: Playbooks }} run
 * @param {"done" | "gate" | "cancelled"} form
 */
export function workerReport(run, form) {
  const { task, outcome, route } = run;
  /** @type {BuilderWorkerReport} */
  const report = { taskId: run.taskId };
  if (task.role !== undefined) report.role = task.role;
  if (task.outputMode !== undefined) report.outputMode = task.outputMode;
  report.skillsLoaded = run.playbooks.loaded.map((playbook) => playbook.id);
  report.skillsMissing = run.playbooks.missing;
  report.branch = run.branch;
  if (form !== "cancelled") report.path = run.path;
  report.succeeded = run.succeeded;
  if (form === "cancelled") report.cancelled = outcome.cancelled;
  report.exitCode = outcome.exitCode;
  report.timedOut = outcome.timedOut;
  report.durationMs = outcome.durationMs;
  if (outcome.usage) report.usage = outcome.usage;
  if (outcome.assistantReply !== "") report.assistantReply = outcome.assistantReply;
  if (route && form !== "gate") {
    report.model = route.model;
    report.tier = route.tier;
    report.thinking = route.thinking;
    report.classifierSource = route.classifierSource;
    report.routerCostUsd = route.routerCostUsd;
    report.routeReason = route.routeReason;
  }
  return report;
}

/**
 * @param {string} repoRoot
 * @param {Map<string, TaskRun>} runs
 */
export function removeBatchWorktrees(repoRoot, runs) {
  for (const run of runs.values()) {
    if (run.path) removeTaskWorktree(repoRoot, run.path, { deleteBranch: "force" });
  }
}

/** @param {WorkerOutcome} outcome */
function failureReason(outcome) {
  if (outcome.assistantReply !== "") return outcome.assistantReply;
  const stderr = safeWorkerReply(outcome.stderr);
  if (stderr.trim() !== "") return stderr;
  if (outcome.timedOut) return "O worker excedeu o tempo limite.";
  return `O processo Ruvo terminou com código ${outcome.exitCode ?? "desconhecido"}.`;
}

/** @param {WorkerOutcome | undefined} outcome */
export function noopReason(outcome) {
  const text = "A tarefa terminou sem alterar ou commitar nenhum arquivo.";
  const reply = outcome?.assistantReply ?? "";
  return reply === ""
    ? text
    : cutText(`${text} Resposta do worker: ${reply}`, MAX_NOOP_REPLY_CHARS);
}

/**
 * @param {IntegrationContext} context
 * @param {ConflictEntry[]} preparationConflicts
 * @param {unknown} validators
 */
export async function integratePlainBatch(context, preparationConflicts, validators) {
  const { plan, repoRoot, signal, workers, runs } = context;
  const runList = [...runs.values()];
  /** @param {string} id */
  const isSuccessfulWriter = (id) =>
    runs.get(id)?.succeeded === true && !isAnalysis(workers.get(id));
  const successfulWriters = runList.filter((run) => isSuccessfulWriter(run.taskId));
  /** @param {string} id */
  const children = (id) =>
    [...workers.entries()]
      .filter(([, task]) => prerequisitesOf(task).includes(id))
      .map(([child]) => child);
  /** @param {string} id */
  const hasWriterChild = (id) => children(id).some(isSuccessfulWriter);

  const hasOwnCommits = ownCommitsCounter(context);

  /** @type {MergedEntry[]} */
  const merged = [];
  /** @type {NoopEntry[]} */
  const noop = [];
  /** @type {Set<string>} */
  const integrated = new Set();
  /** @type {ConflictEntry[]} */
  const mergeConflicts = [];
  /** @param {string} id */
  const addNoop = (id) => {
    if (integrated.has(id)) return;
    integrated.add(id);
    noop.push({ taskId: id, reason: noopReason(runs.get(id)?.outcome) });
  };

  for (const run of successfulWriters) {
    if (!hasOwnCommits(run.taskId) && !hasWriterChild(run.taskId)) addNoop(run.taskId);
  }
  const targetBranch = plan.targetBranch;
  for (const leaf of successfulWriters.filter((run) => !hasWriterChild(run.taskId))) {
    const prerequisites = prerequisitesOf(leaf.task);
    const nothingToBring =
      !hasOwnCommits(leaf.taskId) &&
      prerequisites.every((id) => isSuccessfulWriter(id) && !hasOwnCommits(id));
    if (nothingToBring) continue;
    const merge = mergeTaskWorktree(repoRoot, leaf.branch, targetBranch);
    if (!merge.ok) {
      mergeConflicts.push({
        taskId: leaf.taskId,
        branch: leaf.branch,
        path: leaf.path,
        reason: merge.reason,
        message: merge.message,
      });
      continue;
    }
    if (merge.alreadyUpToDate) {
      addNoop(leaf.taskId);
      continue;
    }
    // The chain behind the leaf, prerequisites first, depth first.
    /** @param {string} id */
    const visit = (id) => {
      if (isAnalysis(workers.get(id))) return;
      for (const prerequisite of prerequisitesOf(workers.get(id))) visit(prerequisite);
      if (!isSuccessfulWriter(id) || integrated.has(id)) return;
      if (hasOwnCommits(id)) {
        integrated.add(id);
        merged.push({ taskId: id, mergeCommit: merge.mergeCommit });
      } else {
        addNoop(id);
      }
    };
    visit(leaf.taskId);
  }
  for (const run of successfulWriters) {
    if (!hasOwnCommits(run.taskId)) addNoop(run.taskId);
  }
  return finishIntegration(
    context,
    { preparationConflicts, mergeConflicts, merged, noop, integrated },
    () => (merged.length > 0 ? runPostIntegrationValidators(validators, repoRoot, signal) : null),
  );
}

// Commits of a task's own since its base: whether there are any, asked once per task.
/**
 * @param {IntegrationContext} context
 * @returns {(id: string) => boolean}
 */
export function ownCommitsCounter(context) {
  const { repoRoot, runs } = context;
  /** @type {Map<string, boolean>} */
  const ownCommits = new Map();
  return (id) => {
    if (!ownCommits.has(id)) {
      const run = runs.get(id);
      const count = runGit(
        ["rev-list", "--count", `${run?.baseCommit}..${run?.branch}`],
        repoRoot,
        COUNT_GIT_TIMEOUT_MS,
      );
      ownCommits.set(id, count.ok && Number(count.stdout.trim()) > 0);
    }
    return ownCommits.get(id) === true;
  };
}

/**
 * @param {TaskRun[]} runList
 * @param {(outcome: WorkerOutcome) => string} reasonOf
 */
export function failedEntries(runList, reasonOf) {
  return runList
    .filter(hasOutcome)
    .filter((run) => !run.succeeded)
    .map((run) => ({
      taskId: run.taskId,
      exitCode: run.outcome.exitCode,
      timedOut: run.outcome.timedOut,
      reason: reasonOf(run.outcome),
    }));
}

/**
 * The runs skipped behind a prerequisite; a skipped run always names the one it waited for.
 * @param {TaskRun[]} runList
 * @returns {BuilderSkippedEntry[]}
 */
export function skippedEntries(runList) {
  /** @type {(run: TaskRun) => run is TaskRun & { blockedBy: string }} */
  const blocked = (run) => run.skipped === true && run.blockedBy !== undefined;
  return runList.filter(blocked).map((run) => ({
    taskId: run.taskId,
    blockedBy: run.blockedBy,
    reason: `Dependência ${run.blockedBy} não concluiu com sucesso.`,
  }));
}

/**
 * @param {TaskRun} run
 * @returns {run is TaskRun & { outcome: WorkerOutcome, playbooks: Playbooks }}
 */
export function hasOutcome(run) {
  return run.outcome !== undefined;
}

// The clean-up and the done result, in both modes. `validate` runs after the clean-up and answers
// the combined validation or null.
/**
 * @param {IntegrationContext} context
 * @param {Integration} integration
 * @param {() => Promise<CombinedValidation | null> | CombinedValidation | null} validate
 * @param {Record<string, unknown>} [builderFields]
 * @returns {Promise<BuilderBatchResult>}
 */
export async function finishIntegration(
  context,
  { preparationConflicts, mergeConflicts, merged, noop, integrated },
  validate,
  builderFields,
) {
  const { repoRoot, workers, runs } = context;
  const runList = [...runs.values()];
  const conflicted = [
    ...preparationConflicts.map(({ taskId, branch, path: folder, reason, message }) => ({
      taskId,
      branch,
      path: folder,
      reason,
      message,
    })),
    ...mergeConflicts,
  ];
  /** @type {Set<string>} */
  const kept = new Set();
  /** @param {string} id */
  const keep = (id) => {
    if (kept.has(id)) return;
    kept.add(id);
    prerequisitesOf(workers.get(id)).forEach(keep);
  };
  conflicted.forEach((entry) => keep(entry.taskId));
  for (const run of runList) {
    if (!run.path || kept.has(run.taskId)) continue;
    removeTaskWorktree(repoRoot, run.path, {
      deleteBranch: integrated.has(run.taskId) ? "if-merged" : "force",
    });
  }

  const combinedValidation = await validate();
  const failed = failedEntries(runList, failureReason);
  const skipped = skippedEntries(runList);
  /** @type {BuilderBatchResult} */
  const result = {
    ok: failed.length === 0 && skipped.length === 0 && conflicted.length === 0 && noop.length === 0,
    stage: "done",
    workers: runList.filter(hasOutcome).map((run) => workerReport(run, "done")),
    merged,
    conflicted,
    failed,
    noop,
  };
  if (skipped.length > 0) result.skipped = skipped;
  if (combinedValidation) result.combinedValidation = combinedValidation;
  return builderFields ? { ...result, ...builderFields } : result;
}

// The configured validators in `folder`: the repository root after a merge, or the Builder
// candidate's worktree (`candidateCommit` given) before anything reaches the target. Null when none
// is configured.
/**
 * @param {unknown} validators
 * @param {string} folder
 * @param {AbortSignal | undefined} signal
 * @param {{ candidateCommit?: string, abortedText: string, failedText: string }} texts
 * @returns {Promise<CombinedValidation | null>}
 */
export async function runBatchValidators(
  validators,
  folder,
  signal,
  { candidateCommit, abortedText, failedText },
) {
  const lines = (Array.isArray(validators) ? validators : [])
    .filter(/** @returns {line is string} */ (line) => typeof line === "string")
    .slice(0, MAX_VALIDATOR_LINES)
    .map((line) => cutText(line, MAX_VALIDATOR_LINE_CHARS));
  if (!lines.some((line) => line.trim() !== "")) return null;
  const candidate = candidateCommit === undefined ? {} : { candidateCommit };
  const startedAt = Date.now();
  try {
    const run = await runValidationCommands(lines.join("\n"), folder, { signal });
    /** @type {CombinedValidation} */
    const validation = { ...run, status: run.passed ? "passed" : "failed", ...candidate };
    if (!run.passed) validation.error = run.aborted ? abortedText : failedText;
    return validation;
  } catch (error) {
    return {
      status: "failed",
      cwd: folder,
      ...candidate,
      startedAt,
      finishedAt: Date.now(),
      results: [],
      passed: false,
      error: maskSecrets(error instanceof Error ? error.message : String(error)).slice(
        0,
        MAX_VALIDATION_ERROR_CHARS,
      ),
    };
  }
}

// Whatever the validators answer after the merges, the merges stay.
/**
 * @param {unknown} validators
 * @param {string} repoRoot
 * @param {AbortSignal | undefined} signal
 */
function runPostIntegrationValidators(validators, repoRoot, signal) {
  return runBatchValidators(validators, repoRoot, signal, {
    abortedText: "Validação pós-integração interrompida.",
    failedText: "Um ou mais validadores pós-integração falharam.",
  });
}
