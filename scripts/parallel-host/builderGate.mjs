// @ts-check
// The Builder review gate: writers chained on task branches, read-only reviewers judging the last
// writer's exact commit, and the target branch moved only by one fast-forward to that commit.
import { StringDecoder } from "node:string_decoder";
import { closeSync, constants, fstatSync, openSync, readSync, realpathSync } from "node:fs";
import path from "node:path";

import { cutText } from "./goalValidation.mjs";

import {
  inspectWorktreeSupport,
  isCommit,
  isNonBlankText,
  parseTaskBranch,
  prepareBuilderRetryWorktrees,
  promoteApprovedTaskWorktree,
  removeTaskWorktree,
  runGit,
} from "./goalWorktree.mjs";
import {
  emptyLists,
  failedEntries,
  finishIntegration,
  hasOutcome,
  isAnalysis,
  noopReason,
  ownCommitsCounter,
  prerequisitesOf,
  runBatchValidators,
  skippedEntries,
  workerReport,
} from "./batchMerges.mjs";
import { BUILDER_REVIEW_ROLES } from "./workerPrompts.mjs";
import { safeWorkerReply } from "./workerProcesses.mjs";

/**
 * @import { BuilderBatchResult, BuilderGateReviewer, BuilderReviewEvidence } from "./limits.gen.mjs"
 * @import { CombinedValidation, ConflictEntry, IntegrationContext, MergedEntry,
 *   NoopEntry, Plan, TaskRun } from "./batchMerges.mjs"
 * @import { Failure } from "./gitCalls.mjs"
 * @import { Promotion } from "./taskMerges.mjs"
 * @import { Task } from "./workerPrompts.mjs"
 * @import { WorkerOutcome } from "./workerProcesses.mjs"
 */
/**
 * The reviewed candidate a correction round starts from.
 * @typedef {{ candidateCommit: string, targetBaseCommit: string, recoveryBranches: string[] }}
 *   BuilderResume
 * What a Builder batch starts from once its checks passed.
 * @typedef {{ targetBaseCommit: string, resume: BuilderResume | null }} BuilderPreCheck
 * @typedef {BuilderReviewEvidence} Evidence
 * A reviewer's receipt at the gate: the back end's record.
 * @typedef {BuilderGateReviewer} ReviewReceipt
 * @typedef {{ taskId: string, assistantReply?: unknown, succeeded?: boolean,
 *   integrityError?: string }} ReviewReport
 * @typedef {{ run: TaskRun | undefined, commit: string, valid: boolean }} Candidate
 */

/** @param {Task | undefined} task */
export const isBuilderReviewer = (task) =>
  task?.role !== undefined && BUILDER_REVIEW_ROLES.includes(task.role);

const GATE_GIT_TIMEOUT_MS = 5000;
const MAX_EVIDENCE_LINES = 8;
const MAX_EVIDENCE_DESCRIPTION_CHARS = 240;
const MAX_RECOVERY_BRANCHES = 6;
const EVIDENCE_READ_CHUNK_BYTES = 64 * 1024;

const VERDICT_PATTERN = /(?<![\p{L}\p{N}_])RESULTADO_BUILDER\s*:\s*(PASS|CHANGES|BLOCKED)\b/iu;
const EVIDENCE_COMMIT_LINE = /^\s*EVID[ÊE]NCIA\s*:\s*SHA256[=: ]+([0-9a-f]{40,64})\b/iu;
const EVIDENCE_FILE_LINE = /^\s*EVID[ÊE]NCIA\s*:\s*([^\s:]+):(\d+)\s*(?:—|-|:)\s*([\s\S]*)$/iu;

const INVALID_CANDIDATE_MESSAGE =
  "O candidato não é um commit limpo e identificável; preservei as branches para recuperação.";
const VALIDATION_CHANGED_MESSAGE =
  "A validação alterou o worktree após a revisão; o SHA aprovado não foi promovido.";
const CANDIDATE_VALIDATION_ABORTED =
  "Validação da branch candidata interrompida; o workspace não foi alterado.";
const CANDIDATE_VALIDATION_FAILED =
  "Validação da branch candidata falhou; o workspace não foi alterado.";
const WORKER_NOT_DONE = "O worker não concluiu com sucesso.";

/**
 * @param {Task | undefined} task
 * @param {Task | undefined} other
 */
const dependsOnTask = (task, other) =>
  other?.id !== undefined && prerequisitesOf(task).includes(other.id);

/**
 * @param {unknown} tasks
 * @returns {{ ok: true } | { ok: false, reason: string }}
 */
export function validateBuilderTaskGraph(tasks) {
  if (!Array.isArray(tasks)) return { ok: false, reason: "invalid-tasks" };
  /** @type {Task[]} */
  const list = tasks;
  const writers = list.filter((task) => !isAnalysis(task));
  const reviewers = list.filter(isBuilderReviewer);
  if (writers.length === 0 || reviewers.length === 0)
    return { ok: false, reason: "writer-and-reviewer-required" };
  if (reviewers.some((task) => !isAnalysis(task)))
    return { ok: false, reason: "reviewer-must-be-read-only" };
  if (writers.some((task, index) => index > 0 && !dependsOnTask(task, writers[index - 1]))) {
    return { ok: false, reason: "writers-must-be-chained" };
  }
  if (reviewers.some((task) => writers.some((writerTask) => !dependsOnTask(task, writerTask)))) {
    return { ok: false, reason: "reviewer-must-depend-on-all-writers" };
  }
  return { ok: true };
}

/**
 * @param {unknown} value
 * @param {string} goalId
 * @returns {BuilderResume | null}
 */
export function normalizeBuilderResume(value, goalId) {
  if (value === undefined || value === null) return null;
  /** @type {{ candidateCommit?: unknown, targetBaseCommit?: unknown, recoveryBranches?: unknown }} */
  const fields = typeof value === "object" ? value : {};
  const { candidateCommit, targetBaseCommit, recoveryBranches } = fields;
  if (
    typeof value !== "object" ||
    !isCommit(candidateCommit) ||
    !isCommit(targetBaseCommit) ||
    !Array.isArray(recoveryBranches) ||
    recoveryBranches.length < 1 ||
    recoveryBranches.length > MAX_RECOVERY_BRANCHES
  ) {
    throw new Error("Checkpoint de recuperação do Builder inválido.");
  }
  const branches = recoveryBranches.map((branch) => (typeof branch === "string" ? branch : ""));
  const ownBranches = branches.every((branch) => parseTaskBranch(branch)?.goalId === goalId);
  if (!ownBranches || new Set(branches).size !== branches.length) {
    throw new Error("Branches de recuperação não pertencem a este objetivo.");
  }
  return {
    candidateCommit: candidateCommit.toLowerCase(),
    targetBaseCommit: targetBaseCommit.toLowerCase(),
    recoveryBranches: branches,
  };
}

/**
 * @param {string} message
 * @returns {BuilderBatchResult}
 */
function refusedPreCheck(message) {
  return {
    ok: false,
    stage: "review-gate",
    builderGate: "blocked",
    message,
    workers: [],
    ...emptyLists(),
  };
}

// The checks before any worktree of a Builder batch: {targetBaseCommit, resume} or {refused}.
/**
 * @param {Plan} plan
 * @param {string} repoRoot
 * @returns {BuilderPreCheck | { refused: BuilderBatchResult }}
 */
export function builderPreChecks(plan, repoRoot) {
  const support = inspectWorktreeSupport(repoRoot);
  if (!support.ok) return { refused: refusedPreCheck(support.message ?? support.reason) };
  const tasks = (Array.isArray(plan.workers) ? plan.workers : [])
    .filter(
      /** @returns {worker is { taskId: string, task?: Task }} */
      (worker) => worker && typeof worker.taskId === "string",
    )
    .map((worker) => ({ ...(worker.task ?? {}), id: worker.task?.id ?? worker.taskId }));
  const contract = validateBuilderTaskGraph(tasks);
  if (!contract.ok)
    return { refused: refusedPreCheck(`Contrato do Builder inválido: ${contract.reason}.`) };
  let resume;
  try {
    resume = normalizeBuilderResume(plan.builderResume, plan.goalId);
  } catch (error) {
    return { refused: refusedPreCheck(error instanceof Error ? error.message : String(error)) };
  }
  const targetBaseCommit = resume?.targetBaseCommit ?? support.headCommit.toLowerCase();
  if (resume) {
    const retry = prepareBuilderRetryWorktrees(repoRoot, {
      goalId: plan.goalId,
      targetBranch: plan.targetBranch,
      expectedTargetCommit: targetBaseCommit,
      candidateCommit: resume.candidateCommit,
      recoveryBranches: resume.recoveryBranches,
    });
    if (!retry.ok) {
      return {
        refused: {
          ok: false,
          stage: "review-gate",
          builderGate: "blocked",
          message: retry.message ?? retry.reason,
          targetBaseCommit,
          candidateCommit: resume.candidateCommit,
          recovery: resume.recoveryBranches.map((branch) => ({ branch })),
          workers: [],
          ...emptyLists(),
        },
      };
    }
  }
  return { targetBaseCommit, resume };
}

/**
 * @param {string[]} args
 * @param {string} cwd
 */
function gateGit(args, cwd) {
  return runGit(args, cwd, GATE_GIT_TIMEOUT_MS);
}

/** @param {string} folder */
function worktreeHead(folder) {
  const head = gateGit(["rev-parse", "--verify", "HEAD^{commit}"], folder);
  return head.ok ? head.stdout.trim().toLowerCase() : null;
}

/**
 * @param {string} repoRoot
 * @param {string} branch
 */
function branchCommit(repoRoot, branch) {
  const tip = gateGit(
    ["rev-parse", "--verify", "--quiet", `refs/heads/${branch}^{commit}`],
    repoRoot,
  );
  return tip.ok && tip.stdout.trim() !== "" ? tip.stdout.trim().toLowerCase() : null;
}

/** @param {string} folder */
function worktreeIsClean(folder) {
  const status = gateGit(["status", "--porcelain", "--untracked-files=all"], folder);
  return status.ok && status.stdout.trim() === "";
}

// HEAD of the worktree and its branch in the root both at `commit`, and nothing changed or added.
/**
 * @param {string} repoRoot
 * @param {TaskRun | undefined} run
 * @param {string | undefined} commit
 */
function intactAt(repoRoot, run, commit) {
  if (!isCommit(commit) || !run?.path || run.branch === undefined) return false;
  const expected = commit.toLowerCase();
  return (
    worktreeHead(run.path) === expected &&
    branchCommit(repoRoot, run.branch) === expected &&
    worktreeIsClean(run.path)
  );
}

// Whether the cited line of a file inside the candidate worktree exists and is not blank. The file
// is read only up to the cited line, so a large file costs no more than its first lines.
/**
 * @param {unknown} folder
 * @param {unknown} relativePath
 * @param {number} line
 */
export function verifyBuilderEvidencePath(folder, relativePath, line) {
  if (!Number.isInteger(line) || line < 1) return false;
  if (typeof folder !== "string" || typeof relativePath !== "string" || relativePath === "")
    return false;
  if (path.isAbsolute(relativePath) || relativePath.includes("\\")) return false;
  if (
    relativePath.split("/").some((segment) => segment === "" || segment === "." || segment === "..")
  )
    return false;
  /**
   * @param {string} root
   * @param {string} target
   */
  const inside = (root, target) => {
    const relative = path.relative(root, target);
    return relative !== "" && !relative.startsWith("..") && !path.isAbsolute(relative);
  };
  let fd;
  try {
    const joined = path.join(folder, relativePath);
    if (!inside(path.resolve(folder), path.resolve(joined))) return false;
    const real = realpathSync(joined);
    if (!inside(realpathSync(folder), real)) return false;
    fd = openSync(real, constants.O_RDONLY | constants.O_NONBLOCK);
    if (!fstatSync(fd).isFile()) return false;
    return citedLineHasText(fd, line);
  } catch {
    return false;
  } finally {
    if (fd !== undefined) closeSync(fd);
  }
}

/**
 * @param {number} fd
 * @param {number} line
 */
function citedLineHasText(fd, line) {
  const buffer = Buffer.alloc(EVIDENCE_READ_CHUNK_BYTES);
  const decoder = new StringDecoder("utf8");
  let current = 1;
  for (let read; (read = readSync(fd, buffer, 0, buffer.length, null)) > 0;) {
    let start = 0;
    while (start < read) {
      const end = buffer.indexOf(0x0a, start);
      /** @type {number} */
      const stop = end === -1 || end >= read ? read : end;
      // Whitespace characters are single UTF-16 units, so each decoded piece can be judged alone.
      if (current === line && decoder.write(buffer.subarray(start, stop)).trim() !== "")
        return true;
      if (stop === read) break;
      if (current === line) return decoder.end().trim() !== "";
      current += 1;
      start = stop + 1;
    }
  }
  return current === line && decoder.end().trim() !== "";
}

/** @param {string} reply */
function readReviewerReply(reply) {
  const verdict = VERDICT_PATTERN.exec(reply)?.[1]?.toUpperCase() ?? null;
  /** @type {string | null} */
  let evidenceCommit = null;
  /** @type {Evidence[]} */
  const files = [];
  for (const text of reply.split(/\r?\n/)) {
    const commit = EVIDENCE_COMMIT_LINE.exec(text);
    if (commit) {
      evidenceCommit ??= commit[1].toLowerCase();
      continue;
    }
    const file = EVIDENCE_FILE_LINE.exec(text);
    if (file && files.length < MAX_EVIDENCE_LINES) {
      files.push({
        path: file[1],
        line: Number(file[2]),
        description: cutText(file[3].trim(), MAX_EVIDENCE_DESCRIPTION_CHARS),
      });
    }
  }
  return { verdict, evidenceCommit, files };
}

/**
 * @param {unknown} tasks
 * @param {unknown} reports
 * @param {unknown} candidateCommit
 * @param {unknown} candidateFolder
 * @returns {{ gate: string, reviewers: ReviewReceipt[] }}
 */
export function builderReviewDecision(tasks, reports, candidateCommit, candidateFolder) {
  /** @type {Task[]} */
  const taskList = Array.isArray(tasks) ? tasks : [];
  /** @type {(ReviewReport | null | undefined)[]} */
  const reportList = Array.isArray(reports) ? reports : [];
  const reviewers = taskList.filter(isBuilderReviewer);
  if (reviewers.length === 0 || !isCommit(candidateCommit) || !isNonBlankText(candidateFolder)) {
    return { gate: "missing-review-verdict", reviewers: [] };
  }
  const candidate = candidateCommit.toLowerCase();
  const receipts = reviewers.map((task) => {
    const report = reportList.find((entry) => entry?.taskId === task.id);
    const reply = typeof report?.assistantReply === "string" ? report.assistantReply : "";
    const { verdict, evidenceCommit, files } = readReviewerReply(reply);
    const evidence = files.filter((entry) =>
      verifyBuilderEvidencePath(candidateFolder, entry.path, entry.line),
    );
    /** @type {ReviewReceipt} */
    const receipt = { taskId: task.id, verdict, evidenceCommit, evidence };
    if (report?.integrityError) receipt.integrityError = report.integrityError;
    receipt.valid =
      report?.succeeded === true &&
      !report.integrityError &&
      evidenceCommit === candidate &&
      files.length > 0 &&
      evidence.length === files.length;
    return receipt;
  });
  let gate = "missing-review-verdict";
  if (receipts.some((receipt) => receipt.verdict === "BLOCKED")) gate = "blocked";
  else if (receipts.some((receipt) => receipt.verdict === "CHANGES")) gate = "changes-required";
  else if (receipts.every((receipt) => receipt.valid && receipt.verdict === "PASS"))
    gate = "review-passed";
  return { gate, reviewers: receipts };
}

/**
 * @param {string} repoRoot
 * @param {(TaskRun | undefined)[]} writerRuns
 */
function builderRecovery(repoRoot, writerRuns) {
  return writerRuns
    .filter(
      /** @returns {run is TaskRun & { branch: string, path: string }} */
      (run) => Boolean(run?.branch && run.path),
    )
    .map((run) => {
      const commit = branchCommit(repoRoot, run.branch);
      return {
        taskId: run.taskId,
        branch: run.branch,
        path: run.path,
        commit,
        clean: commit !== null && worktreeIsClean(run.path) && worktreeHead(run.path) === commit,
      };
    });
}

/** @param {WorkerOutcome} outcome */
function gateFailureReason(outcome) {
  if (outcome.assistantReply !== "") return outcome.assistantReply;
  const stderr = safeWorkerReply(outcome.stderr);
  return stderr.trim() !== "" ? stderr : WORKER_NOT_DONE;
}

// The candidate of a Builder batch: the last writer's HEAD, valid when it is a commit past the
// base with the writer's worktree and branch both intact at it.
/**
 * @param {string} repoRoot
 * @param {(TaskRun | undefined)[]} writerRuns
 * @param {string} targetBaseCommit
 * @returns {Candidate}
 */
function builderCandidate(repoRoot, writerRuns, targetBaseCommit) {
  const run = writerRuns.at(-1);
  let commit = "";
  if (run?.succeeded === true && run.path) {
    const head = gateGit(["rev-parse", "HEAD"], run.path);
    if (head.ok) commit = head.stdout.trim().toLowerCase();
  }
  const valid = isCommit(commit) && commit !== targetBaseCommit && intactAt(repoRoot, run, commit);
  return { run, commit, valid };
}

// An analysis task leaves its worktree as it found it: a reviewer at the candidate, any other at
// its base. One that did not is marked with its integrity error; answers the tasks that held.
/**
 * @param {string} repoRoot
 * @param {TaskRun[]} runList
 * @param {string} candidateCommit
 */
function checkAnalysisWorktrees(repoRoot, runList, candidateCommit) {
  /** @type {Set<string>} */
  const held = new Set();
  for (const run of runList) {
    if (!run.path || !isAnalysis(run.task)) continue;
    const expected = isBuilderReviewer(run.task) ? candidateCommit : run.baseCommit;
    if (intactAt(repoRoot, run, expected)) held.add(run.taskId);
    else
      run.integrityError = `A tarefa de análise ${run.taskId} alterou seu worktree ou não revisou o SHA candidato exato.`;
  }
  return held;
}

// The reviewers' verdicts on the candidate, from their final replies.
/**
 * @param {IntegrationContext} context
 * @param {TaskRun[]} runList
 * @param {Candidate} candidate
 */
function reviewCandidate(context, runList, candidate) {
  const tasks = [...context.workers.entries()].map(([taskId, task]) => ({
    ...task,
    id: task.id ?? taskId,
  }));
  const reports = runList.map((run) => {
    /** @type {ReviewReport} */
    const report = {
      taskId: run.taskId,
      assistantReply: run.outcome?.assistantReply ?? "",
      succeeded: run.succeeded === true,
    };
    if (run.integrityError) report.integrityError = run.integrityError;
    return report;
  });
  return builderReviewDecision(tasks, reports, candidate.commit, candidate.run?.path);
}

// After a passing review: the validators in the candidate's worktree, which must leave it intact,
// then the fast-forward of the target to the candidate. Answers the gate it ends with.
/**
 * @param {IntegrationContext} context
 * @param {unknown} validators
 * @param {Candidate} candidate
 * @param {{ gate: string, message: string | undefined }} verdict
 */
async function validateAndPromote(context, validators, candidate, verdict) {
  const { plan, repoRoot, signal } = context;
  const { targetBaseCommit } = /** @type {BuilderPreCheck} */ (context.builder);
  let { gate, message } = verdict;
  const run = candidate.run;
  /** @type {CombinedValidation | null} */
  let combinedValidation = null;
  /** @type {Failure | Promotion | null} */
  let promotion = null;
  if (gate === "review-passed" && run?.path && run.branch) {
    combinedValidation = await runBatchValidators(validators, run.path, signal, {
      candidateCommit: candidate.commit,
      abortedText: CANDIDATE_VALIDATION_ABORTED,
      failedText: CANDIDATE_VALIDATION_FAILED,
    });
    if (combinedValidation && combinedValidation.status !== "passed") {
      gate = "changes-required";
    } else if (combinedValidation && !intactAt(repoRoot, run, candidate.commit)) {
      gate = "blocked";
      message = VALIDATION_CHANGED_MESSAGE;
    }
    if (gate === "review-passed") {
      promotion = promoteApprovedTaskWorktree(
        repoRoot,
        run.branch,
        plan.targetBranch,
        targetBaseCommit,
        candidate.commit,
      );
      if (!promotion.ok) {
        gate = "blocked";
        message = promotion.message ?? promotion.reason;
      }
    }
  }
  return { gate, message, combinedValidation, promotion: promotion?.ok ? promotion : null };
}

// A gate that did not pass: the analysis worktrees that held are removed, the writers' branches
// and worktrees are kept for the correction round and listed as its recovery.
/**
 * @param {IntegrationContext} context
 * @param {{ gate: string, message: string | undefined, combinedValidation: CombinedValidation | null }} outcome
 * @param {{ candidate: Candidate, reviewers: ReviewReceipt[],
 *   writerRuns: (TaskRun | undefined)[], integrityHeld: Set<string> }} round
 * @returns {BuilderBatchResult}
 */
function gateRefusal(context, outcome, round) {
  const { repoRoot, runs } = context;
  const { targetBaseCommit } = /** @type {BuilderPreCheck} */ (context.builder);
  const runList = [...runs.values()];
  for (const run of runList) {
    if (run.path && round.integrityHeld.has(run.taskId))
      removeTaskWorktree(repoRoot, run.path, { deleteBranch: "force" });
  }
  /** @type {BuilderBatchResult} */
  const result = { ok: false, stage: "review-gate", builderGate: outcome.gate };
  if (outcome.message !== undefined) result.message = outcome.message;
  Object.assign(result, {
    targetBaseCommit,
    candidateCommit: round.candidate.commit === "" ? null : round.candidate.commit,
    gateReviewers: round.reviewers,
  });
  if (outcome.combinedValidation) result.combinedValidation = outcome.combinedValidation;
  return Object.assign(result, {
    workers: runList.filter(hasOutcome).map((run) => workerReport(run, "gate")),
    merged: [],
    conflicted: [],
    failed: failedEntries(runList, gateFailureReason),
    noop: [],
    skipped: skippedEntries(runList),
    recovery: builderRecovery(repoRoot, round.writerRuns),
  });
}

/**
 * @param {IntegrationContext} context
 * @param {ConflictEntry[]} preparationConflicts
 * @param {unknown} validators
 * @returns {Promise<BuilderBatchResult>}
 */
export async function runBuilderGate(context, preparationConflicts, validators) {
  const { repoRoot, workers, runs } = context;
  const { targetBaseCommit } = /** @type {BuilderPreCheck} */ (context.builder);
  const runList = [...runs.values()];
  const writerRuns = [...workers.entries()]
    .filter(([, task]) => !isAnalysis(task))
    .map(([taskId]) => runs.get(taskId));
  const candidate = builderCandidate(repoRoot, writerRuns, targetBaseCommit);
  const integrityHeld = checkAnalysisWorktrees(repoRoot, runList, candidate.commit);
  const decision = reviewCandidate(context, runList, candidate);

  let gate = decision.gate;
  /** @type {string | undefined} */
  let message;
  const firstIntegrityError = runList.find((run) => run.integrityError)?.integrityError;
  if (!candidate.valid || firstIntegrityError) {
    gate = "blocked";
    message = candidate.valid ? firstIntegrityError : INVALID_CANDIDATE_MESSAGE;
  }
  const outcome = await validateAndPromote(context, validators, candidate, { gate, message });
  const { promotion } = outcome;
  if (outcome.gate !== "review-passed" || promotion === null) {
    return gateRefusal(context, outcome, {
      candidate,
      reviewers: decision.reviewers,
      writerRuns,
      integrityHeld,
    });
  }

  // Promoted: the committing writers reached the target with the candidate itself, no merge made.
  const hasOwnCommits = ownCommitsCounter(context);
  /** @type {MergedEntry[]} */
  const merged = [];
  /** @type {NoopEntry[]} */
  const noop = [];
  /** @type {Set<string>} */
  const integrated = new Set();
  for (const run of writerRuns) {
    if (run?.succeeded !== true) continue;
    if (hasOwnCommits(run.taskId)) {
      integrated.add(run.taskId);
      merged.push({ taskId: run.taskId, mergeCommit: promotion.promotedCommit });
    } else {
      noop.push({ taskId: run.taskId, reason: noopReason(run.outcome) });
    }
  }
  return finishIntegration(
    context,
    { preparationConflicts, mergeConflicts: [], merged, noop, integrated },
    () => outcome.combinedValidation,
    {
      builderGate: "review-passed",
      gateReviewers: decision.reviewers,
      candidateCommit: candidate.commit,
      targetBaseCommit,
      promotedCommit: promotion.promotedCommit,
    },
  );
}
