// The Builder review gate: writers chained on task branches, read-only reviewers judging the last
// writer's exact commit, and the target branch moved only by one fast-forward to that commit.
import { StringDecoder } from "node:string_decoder";
import { closeSync, constants, fstatSync, openSync, readSync, realpathSync } from "node:fs";
import path from "node:path";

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

export const isBuilderReviewer = (task) => BUILDER_REVIEW_ROLES.includes(task?.role);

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

export function validateBuilderTaskGraph(tasks) {
  if (!Array.isArray(tasks)) return { ok: false, reason: "invalid-tasks" };
  const writers = tasks.filter((task) => !isAnalysis(task));
  const reviewers = tasks.filter(isBuilderReviewer);
  if (writers.length === 0 || reviewers.length === 0)
    return { ok: false, reason: "writer-and-reviewer-required" };
  if (reviewers.some((task) => !isAnalysis(task)))
    return { ok: false, reason: "reviewer-must-be-read-only" };
  if (
    writers.some(
      (task, index) => index > 0 && !prerequisitesOf(task).includes(writers[index - 1]?.id),
    )
  ) {
    return { ok: false, reason: "writers-must-be-chained" };
  }
  if (
    reviewers.some((task) =>
      writers.some((writerTask) => !prerequisitesOf(task).includes(writerTask?.id)),
    )
  ) {
    return { ok: false, reason: "reviewer-must-depend-on-all-writers" };
  }
  return { ok: true };
}

export function normalizeBuilderResume(value, goalId) {
  if (value === undefined || value === null) return null;
  const { candidateCommit, targetBaseCommit, recoveryBranches } =
    typeof value === "object" ? value : {};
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
export function builderPreChecks(plan, repoRoot) {
  const support = inspectWorktreeSupport(repoRoot);
  if (!support.ok) return { refused: refusedPreCheck(support.message ?? support.reason) };
  const tasks = (Array.isArray(plan.workers) ? plan.workers : [])
    .filter((worker) => worker && typeof worker.taskId === "string")
    .map((worker) => ({ ...(worker.task ?? {}), id: worker.task?.id ?? worker.taskId }));
  const contract = validateBuilderTaskGraph(tasks);
  if (!contract.ok)
    return { refused: refusedPreCheck(`Contrato do Builder inválido: ${contract.reason}.`) };
  let resume;
  try {
    resume = normalizeBuilderResume(plan.builderResume, plan.goalId);
  } catch (error) {
    return { refused: refusedPreCheck(error.message) };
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

function gateGit(args, cwd) {
  return runGit(args, cwd, GATE_GIT_TIMEOUT_MS);
}

function worktreeHead(folder) {
  const head = gateGit(["rev-parse", "--verify", "HEAD^{commit}"], folder);
  return head.ok ? head.stdout.trim().toLowerCase() : null;
}

function branchCommit(repoRoot, branch) {
  const tip = gateGit(
    ["rev-parse", "--verify", "--quiet", `refs/heads/${branch}^{commit}`],
    repoRoot,
  );
  return tip.ok && tip.stdout.trim() !== "" ? tip.stdout.trim().toLowerCase() : null;
}

function worktreeIsClean(folder) {
  const status = gateGit(["status", "--porcelain", "--untracked-files=all"], folder);
  return status.ok && status.stdout.trim() === "";
}

// HEAD of the worktree and its branch in the root both at `commit`, and nothing changed or added.
function intactAt(repoRoot, run, commit) {
  if (!isCommit(commit) || !run?.path) return false;
  const expected = commit.toLowerCase();
  return (
    worktreeHead(run.path) === expected &&
    branchCommit(repoRoot, run.branch) === expected &&
    worktreeIsClean(run.path)
  );
}

// Whether the cited line of a file inside the candidate worktree exists and is not blank. The file
// is read only up to the cited line, so a large file costs no more than its first lines.
export function verifyBuilderEvidencePath(folder, relativePath, line) {
  if (!Number.isInteger(line) || line < 1) return false;
  if (typeof folder !== "string" || typeof relativePath !== "string" || relativePath === "")
    return false;
  if (path.isAbsolute(relativePath) || relativePath.includes("\\")) return false;
  if (
    relativePath.split("/").some((segment) => segment === "" || segment === "." || segment === "..")
  )
    return false;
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

function citedLineHasText(fd, line) {
  const buffer = Buffer.alloc(EVIDENCE_READ_CHUNK_BYTES);
  const decoder = new StringDecoder("utf8");
  let current = 1;
  for (let read; (read = readSync(fd, buffer, 0, buffer.length, null)) > 0;) {
    let start = 0;
    while (start < read) {
      const end = buffer.indexOf(0x0a, start);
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

function readReviewerReply(reply) {
  const verdict = VERDICT_PATTERN.exec(reply)?.[1]?.toUpperCase() ?? null;
  let evidenceCommit = null;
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
        description: file[3].trim().slice(0, MAX_EVIDENCE_DESCRIPTION_CHARS),
      });
    }
  }
  return { verdict, evidenceCommit, files };
}

export function builderReviewDecision(tasks, reports, candidateCommit, candidateFolder) {
  const reviewers = (Array.isArray(tasks) ? tasks : []).filter(isBuilderReviewer);
  if (reviewers.length === 0 || !isCommit(candidateCommit) || !isNonBlankText(candidateFolder)) {
    return { gate: "missing-review-verdict", reviewers: [] };
  }
  const candidate = candidateCommit.toLowerCase();
  const receipts = reviewers.map((task) => {
    const report = (Array.isArray(reports) ? reports : []).find(
      (entry) => entry?.taskId === task.id,
    );
    const reply = typeof report?.assistantReply === "string" ? report.assistantReply : "";
    const { verdict, evidenceCommit, files } = readReviewerReply(reply);
    const evidence = files.filter((entry) =>
      verifyBuilderEvidencePath(candidateFolder, entry.path, entry.line),
    );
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

function builderRecovery(repoRoot, writerRuns) {
  return writerRuns
    .filter((run) => run?.branch && run.path)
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

function gateFailureReason(outcome) {
  if (outcome.assistantReply !== "") return outcome.assistantReply;
  const stderr = safeWorkerReply(outcome.stderr);
  return stderr.trim() !== "" ? stderr : WORKER_NOT_DONE;
}

export async function runBuilderGate(context, preparationConflicts, validators) {
  const { plan, repoRoot, signal, workers, runs, builder } = context;
  const { targetBaseCommit } = builder;
  const runList = [...runs.values()];
  const writerRuns = [...workers.entries()]
    .filter(([, task]) => !isAnalysis(task))
    .map(([taskId]) => runs.get(taskId));
  const candidateRun = writerRuns.at(-1);
  let candidateCommit = "";
  if (candidateRun?.succeeded === true && candidateRun.path) {
    const head = gateGit(["rev-parse", "HEAD"], candidateRun.path);
    if (head.ok) candidateCommit = head.stdout.trim().toLowerCase();
  }
  const candidateValid =
    isCommit(candidateCommit) &&
    candidateCommit !== targetBaseCommit &&
    intactAt(repoRoot, candidateRun, candidateCommit);

  const integrityHeld = new Set();
  for (const run of runList) {
    if (!run.path || !isAnalysis(run.task)) continue;
    const expected = isBuilderReviewer(run.task) ? candidateCommit : run.baseCommit;
    if (intactAt(repoRoot, run, expected)) integrityHeld.add(run.taskId);
    else
      run.integrityError = `A tarefa de análise ${run.taskId} alterou seu worktree ou não revisou o SHA candidato exato.`;
  }
  const tasks = [...workers.entries()].map(([taskId, task]) => ({
    ...task,
    id: task.id ?? taskId,
  }));
  const reports = runList.map((run) => {
    const report = {
      taskId: run.taskId,
      assistantReply: run.outcome?.assistantReply ?? "",
      succeeded: run.succeeded === true,
    };
    if (run.integrityError) report.integrityError = run.integrityError;
    return report;
  });
  const decision = builderReviewDecision(tasks, reports, candidateCommit, candidateRun?.path);

  let gate = decision.gate;
  let message;
  const firstIntegrityError = runList.find((run) => run.integrityError)?.integrityError;
  if (!candidateValid || firstIntegrityError) {
    gate = "blocked";
    message = candidateValid ? firstIntegrityError : INVALID_CANDIDATE_MESSAGE;
  }
  let combinedValidation = null;
  if (gate === "review-passed") {
    combinedValidation = await runBatchValidators(validators, candidateRun.path, signal, {
      candidateCommit,
      abortedText: CANDIDATE_VALIDATION_ABORTED,
      failedText: CANDIDATE_VALIDATION_FAILED,
    });
    if (combinedValidation && combinedValidation.status !== "passed") {
      gate = "changes-required";
    } else if (combinedValidation && !intactAt(repoRoot, candidateRun, candidateCommit)) {
      gate = "blocked";
      message = VALIDATION_CHANGED_MESSAGE;
    }
  }
  let promotion = null;
  if (gate === "review-passed") {
    promotion = promoteApprovedTaskWorktree(
      repoRoot,
      candidateRun.branch,
      plan.targetBranch,
      targetBaseCommit,
      candidateCommit,
    );
    if (!promotion.ok) {
      gate = "blocked";
      message = promotion.message ?? promotion.reason;
    }
  }

  if (gate !== "review-passed") {
    for (const run of runList) {
      if (run.path && integrityHeld.has(run.taskId))
        removeTaskWorktree(repoRoot, run.path, { deleteBranch: "force" });
    }
    const result = { ok: false, stage: "review-gate", builderGate: gate };
    if (message !== undefined) result.message = message;
    Object.assign(result, {
      targetBaseCommit,
      candidateCommit: candidateCommit === "" ? null : candidateCommit,
      gateReviewers: decision.reviewers,
    });
    if (combinedValidation) result.combinedValidation = combinedValidation;
    return Object.assign(result, {
      workers: runList.filter((run) => run.outcome).map((run) => workerReport(run, "gate")),
      merged: [],
      conflicted: [],
      failed: failedEntries(runList, gateFailureReason),
      noop: [],
      skipped: skippedEntries(runList),
      recovery: builderRecovery(repoRoot, writerRuns),
    });
  }

  // Promoted: the committing writers reached the target with the candidate itself, no merge made.
  const hasOwnCommits = ownCommitsCounter(context);
  const merged = [];
  const noop = [];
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
    () => combinedValidation,
    {
      builderGate: "review-passed",
      gateReviewers: decision.reviewers,
      candidateCommit,
      targetBaseCommit,
      promotedCommit: promotion.promotedCommit,
    },
  );
}
