// @ts-check
// Git primitives of the Builder host: one branch and one worktree per task, merges of task
// branches with a merge commit, fast-forward promotion of a reviewed candidate, the checks before
// a correction round, listing and removal of task worktrees.
//
// Every git call is a direct process call without a shell, and every value that comes from a
// caller is checked before it becomes an argument. A conflicted merge is always aborted. All
// functions are synchronous and report problems as records {ok: false, reason, message, ...};
// only the two name builders throw.
import { spawnSync } from "node:child_process";
import {
  appendFileSync,
  existsSync,
  lstatSync,
  mkdirSync,
  readFileSync,
  realpathSync,
  rmSync,
} from "node:fs";
import path from "node:path";

/**
 * A refused or failed operation; some carry more fields (output, branch, path...).
 * @typedef {{ ok: false, reason: string, message: string, [field: string]: unknown }} Failure
 * @typedef {{ ok: boolean, status: number | null, stdout: string, stderr: string, output: string,
 *   error: (Error & { code?: string }) | null }} GitRun
 * @typedef {{ ok: true, repoRoot: string, headCommit: string, headBranch: string | null,
 *   dirty: boolean }} WorktreeSupport
 * @typedef {{ ok: true, repoRoot: string, branch: string, path: string, baseCommit: string,
 *   excludeAdded: boolean }} CreatedWorktree
 * @typedef {{ path: string, head: string | null, branch: string, goalId: string | null,
 *   taskId: string | null, locked: boolean, prunable: boolean }} TaskWorktreeEntry
 * @typedef {{ ok: true, repoRoot: string, branch: string, targetBranch: string,
 *   preMergeHead: string, mergeCommit: string, alreadyUpToDate: boolean, output: string }} Merge
 * @typedef {{ ok: true, repoRoot: string, branch: string, targetBranch: string,
 *   prePromotionHead: string, candidateCommit: string, promotedCommit: string, output: string }}
 *   Promotion
 */

export const TASK_BRANCH_PREFIX = "ruvo-roruvo/goal-";
export const TASK_WORKTREE_DIRECTORY = ".ruvo-roruvo/worktrees";
export const MAX_PARALLEL_TASK_WORKTREES = 6;

const DEFAULT_GIT_TIMEOUT_MS = 30_000;
const DEFAULT_GIT_LONG_TIMEOUT_MS = 120_000;
let gitTimeoutMs = DEFAULT_GIT_TIMEOUT_MS;
let gitLongTimeoutMs = DEFAULT_GIT_LONG_TIMEOUT_MS;

const GIT_MAX_BUFFER = 8 * 1024 * 1024;
const GIT_OUTPUT_CAP = 8000;
const TRUNCATION_LINE = "\n[saída truncada pelo limite do Roruvo]";
const ID_PATTERN = /^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$/;
const TASK_BRANCH_PATTERN =
  /^ruvo-roruvo\/goal-([A-Za-z0-9][A-Za-z0-9_-]{0,63})\/task-([A-Za-z0-9][A-Za-z0-9_-]{0,63})$/;
const COMMIT_PATTERN = /^[0-9a-f]{40,64}$/i;
const EXCLUDE_ENTRY = "/.ruvo-roruvo/worktrees/";
const EXCLUDE_COMMENT = "# Ruvo Roruvo: worktrees temporários de tarefas paralelas";

export const UNSAFE_WORKTREE_DIRECTORY_MESSAGE =
  "A pasta .ruvo-roruvo ou .ruvo-roruvo/worktrees é um link simbólico; o Roruvo não cria worktrees fora do repositório.";

// Shortens the git time limits for tests; called with nothing it restores the shipped limits.
// The host never calls it.
/** @param {{ timeoutMs?: number, longTimeoutMs?: number }} [limits] */
export function setGitTimeoutsForTests({ timeoutMs, longTimeoutMs } = {}) {
  gitTimeoutMs = timeoutMs ?? DEFAULT_GIT_TIMEOUT_MS;
  gitLongTimeoutMs = longTimeoutMs ?? DEFAULT_GIT_LONG_TIMEOUT_MS;
}

/**
 * @param {unknown} value
 * @returns {value is string}
 */
export function isValidWorktreeId(value) {
  return typeof value === "string" && ID_PATTERN.test(value);
}

/**
 * @param {unknown} goalId
 * @param {unknown} taskId
 */
function requireIds(goalId, taskId) {
  if (!isValidWorktreeId(goalId) || !isValidWorktreeId(taskId)) {
    throw new Error("goalId/taskId inválido para worktree de tarefa.");
  }
}

/**
 * @param {string} goalId
 * @param {string} taskId
 */
export function taskWorktreeBranch(goalId, taskId) {
  requireIds(goalId, taskId);
  return `${TASK_BRANCH_PREFIX}${goalId}/task-${taskId}`;
}

/**
 * @param {string} goalId
 * @param {string} taskId
 */
export function taskWorktreeRelativePath(goalId, taskId) {
  requireIds(goalId, taskId);
  return `${TASK_WORKTREE_DIRECTORY}/${goalId}-${taskId}`;
}

/** @param {unknown} branch */
export function parseTaskBranch(branch) {
  if (typeof branch !== "string") return null;
  const match = TASK_BRANCH_PATTERN.exec(branch);
  return match ? { goalId: match[1], taskId: match[2] } : null;
}

/** @param {string} text */
function capOutput(text) {
  return text.length > GIT_OUTPUT_CAP ? text.slice(0, GIT_OUTPUT_CAP) + TRUNCATION_LINE : text;
}

// One git call: no shell, untranslated messages, never a terminal prompt or an editor.
/**
 * @param {string[]} args
 * @param {string} cwd
 * @param {number} [timeoutMs]
 * @returns {GitRun}
 */
export function runGit(args, cwd, timeoutMs = gitTimeoutMs) {
  const env = {
    ...process.env,
    LC_ALL: "C",
    LANGUAGE: "C",
    GIT_TERMINAL_PROMPT: "0",
    GIT_MERGE_AUTOEDIT: "no",
  };
  const run = spawnSync("git", args, {
    cwd,
    env,
    encoding: "utf8",
    timeout: timeoutMs,
    maxBuffer: GIT_MAX_BUFFER,
    stdio: ["ignore", "pipe", "pipe"],
    windowsHide: true,
  });
  const stdout = typeof run.stdout === "string" ? run.stdout : "";
  const stderr = typeof run.stderr === "string" ? run.stderr : "";
  const output = [stdout, stderr]
    .filter((text) => text.trim() !== "")
    .join("\n")
    .trim();
  return {
    ok: !run.error && run.status === 0,
    status: run.status ?? null,
    stdout,
    stderr,
    output: capOutput(output),
    error: run.error ?? null,
  };
}

/**
 * @param {string} reason
 * @param {string} message
 * @param {Record<string, unknown>} [extra]
 * @returns {Failure}
 */
function failure(reason, message, extra = {}) {
  return { ok: false, reason, message, ...extra };
}

// A missing git or a call past its time limit, in every operation; null for any other outcome.
/**
 * @param {GitRun} run
 * @param {string} message
 */
function processFailure(run, message) {
  const code = run.error?.code;
  if (code === "ENOENT")
    return failure("git-unavailable", "O executável git não foi encontrado no PATH.");
  if (code === "ETIMEDOUT")
    return failure("git-timeout", `O git excedeu o tempo limite: ${message}`);
  return null;
}

/**
 * @param {GitRun} run
 * @param {string} reason
 * @param {string} message
 */
export function gitProcessFailure(run, reason, message) {
  return processFailure(run, message) ?? failure(reason, message, { output: run.output });
}

/** @param {string} value */
function canonicalPath(value) {
  const absolute = path.resolve(value);
  try {
    return realpathSync(absolute);
  } catch {
    return absolute;
  }
}

/**
 * @param {unknown} value
 * @returns {value is string}
 */
export function isNonBlankText(value) {
  return typeof value === "string" && value.trim() !== "";
}

/**
 * @param {unknown} value
 * @returns {value is string}
 */
export function isCommit(value) {
  return typeof value === "string" && COMMIT_PATTERN.test(value);
}

/**
 * @param {unknown} value
 * @returns {value is string}
 */
function isSafeRefText(value) {
  return isNonBlankText(value) && !value.startsWith("-") && !value.includes("@{");
}

/**
 * @param {unknown} value
 * @returns {value is string}
 */
function existingFolderText(value) {
  return isNonBlankText(value) && existsSync(value);
}

/**
 * @param {string} ref
 * @param {string} cwd
 */
function verifies(ref, cwd) {
  return runGit(["rev-parse", "--verify", "--quiet", ref], cwd);
}

/**
 * @param {string} ancestor
 * @param {string} descendant
 * @param {string} cwd
 */
function isAncestor(ancestor, descendant, cwd) {
  return runGit(["merge-base", "--is-ancestor", ancestor, descendant], cwd);
}

/**
 * @param {unknown} folder
 * @returns {Failure | WorktreeSupport}
 */
export function inspectWorktreeSupport(folder) {
  if (!existingFolderText(folder)) {
    return failure("cwd-not-found", "A pasta do projeto não existe ou não está acessível.");
  }
  const inside = runGit(["rev-parse", "--is-inside-work-tree"], folder);
  if (inside.error)
    return gitProcessFailure(inside, "not-a-git-repo", "Não foi possível consultar o git.");
  if (!inside.ok || inside.stdout.trim() !== "true") {
    return failure(
      "not-a-git-repo",
      "A pasta não é um repositório Git; o Roruvo não inicializa Git automaticamente. Use execução sequencial.",
    );
  }
  const top = runGit(["rev-parse", "--show-toplevel"], folder);
  if (!top.ok || top.stdout.trim() === "") {
    return gitProcessFailure(
      top,
      "not-a-git-repo",
      "Não foi possível resolver a raiz do repositório.",
    );
  }
  const repoRoot = canonicalPath(top.stdout.trim());
  const head = verifies("HEAD^{commit}", repoRoot);
  if (!head.ok) {
    return (
      processFailure(head, "Não foi possível consultar o git.") ??
      failure(
        "no-commits",
        "O repositório ainda não tem commits; worktrees exigem um commit base. O Roruvo não cria commits automaticamente.",
        { repoRoot },
      )
    );
  }
  const symbolic = runGit(["symbolic-ref", "--quiet", "--short", "HEAD"], repoRoot);
  const unavailable = processFailure(symbolic, "Não foi possível consultar o git.");
  if (unavailable) return unavailable;
  const status = runGit(["status", "--porcelain", "--untracked-files=all"], repoRoot);
  if (!status.ok) {
    return gitProcessFailure(
      status,
      "git-status-failed",
      "Não foi possível verificar alterações locais.",
    );
  }
  return {
    ok: true,
    repoRoot,
    headCommit: head.stdout.trim(),
    headBranch: symbolic.ok && symbolic.stdout.trim() !== "" ? symbolic.stdout.trim() : null,
    dirty: status.stdout.trim() !== "",
  };
}

// Appends the worktree folder to the repository's local exclude file once; answers whether it
// did. No versioned file is touched. A file-system error propagates.
/** @param {string} repoRoot */
export function ensureWorktreeDirectoryExcluded(repoRoot) {
  const located = runGit(["rev-parse", "--git-path", "info/exclude"], repoRoot);
  if (!located.ok || located.stdout.trim() === "") return false;
  const file = path.resolve(repoRoot, located.stdout.trim());
  const current = existsSync(file) ? readFileSync(file, "utf8") : "";
  if (current.split(/\r?\n/).some((line) => line.trim() === EXCLUDE_ENTRY)) return false;
  mkdirSync(path.dirname(file), { recursive: true });
  const separator = current !== "" && !current.endsWith("\n") ? "\n" : "";
  appendFileSync(file, `${separator}${EXCLUDE_COMMENT}\n${EXCLUDE_ENTRY}\n`);
  return true;
}

// A committed link at either level would put task worktrees, and their forced removals, outside
// the repository.
/** @param {string} repoRoot */
function worktreeDirectoryIsLink(repoRoot) {
  for (const relative of [".ruvo-roruvo", TASK_WORKTREE_DIRECTORY]) {
    try {
      if (lstatSync(path.join(repoRoot, relative)).isSymbolicLink()) return true;
    } catch {
      // absent: nothing to refuse
    }
  }
  return false;
}

/**
 * @param {string} folder
 * @param {unknown} goalId
 * @param {unknown} taskId
 * @param {{ baseRef?: string | null }} [options]
 * @returns {Failure | CreatedWorktree}
 */
export function createTaskWorktree(folder, goalId, taskId, options = {}) {
  if (!isValidWorktreeId(goalId) || !isValidWorktreeId(taskId)) {
    return failure(
      "invalid-id",
      "goalId e taskId devem ter 1–64 caracteres [A-Za-z0-9_-] e começar com letra ou dígito.",
    );
  }
  const support = inspectWorktreeSupport(folder);
  if (!support.ok) return support;
  const { repoRoot } = support;
  if (worktreeDirectoryIsLink(repoRoot)) {
    return failure("unsafe-worktree-directory", UNSAFE_WORKTREE_DIRECTORY_MESSAGE);
  }

  let baseCommit = support.headCommit;
  const baseRef = options?.baseRef;
  if (baseRef !== undefined && baseRef !== null) {
    if (!isSafeRefText(baseRef))
      return failure("invalid-base-ref", "A referência base do worker é inválida.");
    const resolved = verifies(`${baseRef}^{commit}`, repoRoot);
    const commit = resolved.stdout.trim();
    if (!resolved.ok || !isCommit(commit)) {
      return (
        processFailure(
          resolved,
          "A referência base do worker não existe ou não resolve para um commit.",
        ) ??
        failure(
          "base-ref-not-found",
          "A referência base do worker não existe ou não resolve para um commit.",
        )
      );
    }
    baseCommit = commit;
  }

  const branch = taskWorktreeBranch(goalId, taskId);
  const format = runGit(["check-ref-format", "--branch", branch], repoRoot);
  if (!format.ok)
    return gitProcessFailure(
      format,
      "invalid-branch",
      `Nome de branch recusado pelo git: ${branch}`,
    );
  const existing = verifies(`refs/heads/${branch}`, repoRoot);
  const unavailable = processFailure(existing, "Não foi possível consultar o git.");
  if (unavailable) return unavailable;
  if (existing.ok) {
    return failure(
      "branch-exists",
      `O branch ${branch} já existe; não sobrescrevi trabalho anterior.`,
      { branch },
    );
  }

  const worktreePath = path.join(repoRoot, taskWorktreeRelativePath(goalId, taskId));
  if (pathExists(worktreePath)) {
    return failure("path-exists", `O caminho do worktree já existe: ${worktreePath}`, {
      path: worktreePath,
    });
  }
  const listed = listActiveTaskWorktrees(repoRoot);
  if (!listed.ok) return listed;
  if (
    listed.worktrees.filter((entry) => entry.goalId === goalId).length >=
    MAX_PARALLEL_TASK_WORKTREES
  ) {
    return failure(
      "worker-limit",
      `Este objetivo já tem ${MAX_PARALLEL_TASK_WORKTREES} worktrees de tarefa ativos.`,
    );
  }

  const excludeAdded = ensureWorktreeDirectoryExcluded(repoRoot);
  const added = runGit(
    ["worktree", "add", "-b", branch, worktreePath, baseCommit],
    repoRoot,
    gitLongTimeoutMs,
  );
  if (!added.ok) return gitProcessFailure(added, "worktree-add-failed", "git worktree add falhou.");
  return { ok: true, repoRoot, branch, path: worktreePath, baseCommit, excludeAdded };
}

/** @param {string} target */
function pathExists(target) {
  try {
    lstatSync(target);
    return true;
  } catch {
    return false;
  }
}

// Checks shared by the merge and the promotion: the target is a plain branch name, checked out in
// the folder, and the folder has no local changes.
/**
 * @param {WorktreeSupport} support
 * @param {string} targetBranch
 * @param {{ refused: string, refusedWithOutput?: boolean, notCheckedOut: string, dirty: string }} texts
 */
function checkTarget(support, targetBranch, texts) {
  const format = runGit(["check-ref-format", "--branch", targetBranch], support.repoRoot);
  if (!format.ok) {
    if (texts.refusedWithOutput) return gitProcessFailure(format, "invalid-target", texts.refused);
    return processFailure(format, texts.refused) ?? failure("invalid-target", texts.refused);
  }
  if (support.headBranch !== targetBranch)
    return failure("target-not-checked-out", texts.notCheckedOut);
  if (support.dirty) return failure("dirty-worktree", texts.dirty);
  return null;
}

/**
 * @param {string} folder
 * @param {unknown} branch
 * @param {unknown} targetBranch
 * @returns {Failure | Merge}
 */
export function mergeTaskWorktree(folder, branch, targetBranch) {
  if (typeof branch !== "string" || !parseTaskBranch(branch)) {
    return failure(
      "invalid-branch",
      "Só branches de tarefa ruvo-roruvo/goal-<goal>/task-<id> podem ser integrados.",
    );
  }
  if (!isSafeRefText(targetBranch)) return failure("invalid-target", "Branch alvo inválido.");
  const support = inspectWorktreeSupport(folder);
  if (!support.ok) return support;
  const { repoRoot } = support;
  const refused = checkTarget(support, targetBranch, {
    refused: `Branch alvo recusado pelo git: ${targetBranch}`,
    refusedWithOutput: true,
    notCheckedOut: `O branch alvo ${targetBranch} não está ativo nesta pasta (atual: ${support.headBranch ?? "HEAD destacado"}). O Roruvo não troca de branch no worktree do usuário.`,
    dirty:
      "Há alterações locais não commitadas em arquivos rastreados; a integração foi recusada para preservá-las.",
  });
  if (refused) return refused;
  const known = verifies(`refs/heads/${branch}`, repoRoot);
  if (!known.ok) {
    return (
      processFailure(known, "Não foi possível consultar o git.") ??
      failure("branch-not-found", `O branch de tarefa ${branch} não existe.`)
    );
  }

  const preMergeHead = support.headCommit;
  const mergeStarted = Date.now();
  const merge = runGit(
    ["merge", "--no-ff", "--no-edit", "-m", `ruvo-studio: integrar ${branch}`, branch],
    repoRoot,
    gitLongTimeoutMs,
  );
  if (merge.ok) {
    const mergeCommit = runGit(["rev-parse", "HEAD"], repoRoot).stdout.trim();
    return {
      ok: true,
      repoRoot,
      branch,
      targetBranch,
      preMergeHead,
      mergeCommit,
      alreadyUpToDate: mergeCommit === preMergeHead,
      output: merge.output,
    };
  }
  if (merge.error?.code === "ETIMEDOUT") {
    const aborted = undoKilledMerge(repoRoot, preMergeHead, mergeStarted);
    return failure("git-timeout", "O git excedeu o tempo limite: git merge.", {
      output: merge.output,
      aborted,
      preMergeHead,
    });
  }
  if (merge.error) return gitProcessFailure(merge, "merge-failed", "git merge falhou.");

  const unmerged = runGit(["diff", "--name-only", "-z", "--diff-filter=U"], repoRoot);
  const conflictedFiles = unmerged.ok
    ? unmerged.stdout.split("\0").filter((name) => name !== "")
    : [];
  const inProgress = verifies("MERGE_HEAD", repoRoot).ok;
  const conflict = conflictedFiles.length > 0 || merge.output.includes("CONFLICT");
  let aborted = false;
  let abortOutput = "";
  if (inProgress || conflict) {
    const abort = runGit(["merge", "--abort"], repoRoot);
    abortOutput = abort.output;
    const head = runGit(["rev-parse", "HEAD"], repoRoot).stdout.trim();
    aborted = abort.ok && head === preMergeHead && !verifies("MERGE_HEAD", repoRoot).ok;
  }
  if (conflict) {
    return failure(
      "conflict",
      aborted
        ? "Conflito de merge; a integração foi abortada e o repositório voltou ao estado anterior. É necessária decisão humana."
        : "Conflito de merge e o git merge --abort não restaurou o estado anterior; intervenção manual necessária.",
      {
        output: merge.output,
        conflictedFiles,
        aborted,
        preMergeHead,
        ...(abortOutput !== "" ? { abortOutput } : {}),
      },
    );
  }
  return failure(
    "merge-failed",
    "git merge falhou sem conflito de conteúdo (ex.: identidade git ausente ou arquivos não rastreados seriam sobrescritos).",
    { output: merge.output, aborted, preMergeHead },
  );
}

// A merge killed at its time limit can leave its state behind: the index lock of the git that was
// killed, MERGE_HEAD, or a merged index without MERGE_HEAD (killed in a hook). The folder was clean
// before the merge, so everything it changed is undone. A lock older than the merge belongs to
// another git and is left alone. Answers whether HEAD is back at `preMergeHead` with nothing left.
/**
 * @param {string} repoRoot
 * @param {string} preMergeHead
 * @param {number} mergeStarted
 */
function undoKilledMerge(repoRoot, preMergeHead, mergeStarted) {
  const located = runGit(["rev-parse", "--git-path", "index.lock"], repoRoot);
  if (located.ok && located.stdout.trim() !== "") {
    const lock = path.resolve(repoRoot, located.stdout.trim());
    try {
      if (lstatSync(lock).mtimeMs >= mergeStarted - 1000) rmSync(lock, { force: true });
    } catch {
      // no lock left
    }
  }
  if (verifies("MERGE_HEAD", repoRoot).ok) runGit(["merge", "--abort"], repoRoot);
  if (runGit(["rev-parse", "HEAD"], repoRoot).stdout.trim() === preMergeHead) {
    runGit(["reset", "--merge", preMergeHead], repoRoot);
  }
  const status = runGit(["status", "--porcelain", "--untracked-files=no"], repoRoot);
  return (
    status.ok &&
    status.stdout.trim() === "" &&
    !verifies("MERGE_HEAD", repoRoot).ok &&
    runGit(["rev-parse", "HEAD"], repoRoot).stdout.trim() === preMergeHead
  );
}

/**
 * @param {string} folder
 * @param {unknown} branch
 * @param {unknown} targetBranch
 * @param {unknown} expectedTargetCommit
 * @param {unknown} candidateCommit
 * @returns {Failure | Promotion}
 */
export function promoteApprovedTaskWorktree(
  folder,
  branch,
  targetBranch,
  expectedTargetCommit,
  candidateCommit,
) {
  if (typeof branch !== "string" || !parseTaskBranch(branch)) {
    return failure("invalid-branch", "Só branches de tarefa Ruvo Roruvo podem ser promovidos.");
  }
  if (!isSafeRefText(targetBranch)) return failure("invalid-target", "Branch alvo inválido.");
  if (!isCommit(expectedTargetCommit) || !isCommit(candidateCommit)) {
    return failure("invalid-candidate", "O SHA aprovado ou a base do Builder é inválido.");
  }
  const expected = expectedTargetCommit.toLowerCase();
  const candidate = candidateCommit.toLowerCase();
  const support = inspectWorktreeSupport(folder);
  if (!support.ok) return support;
  const { repoRoot } = support;
  const refused = checkTarget(support, targetBranch, {
    refused: "Branch alvo recusada pelo git.",
    notCheckedOut: `O branch alvo ${targetBranch} não está ativo nesta pasta.`,
    dirty:
      "Há alterações locais (incluindo arquivos novos); a promoção foi recusada para preservá-las.",
  });
  if (refused) return refused;
  if (support.headCommit.toLowerCase() !== expected) {
    return failure(
      "target-moved",
      "O branch alvo mudou durante revisão/validação; o candidato precisa ser revisado sobre a base atual.",
      { expectedTargetCommit: expected, actualTargetCommit: support.headCommit },
    );
  }
  const tip = verifies(`refs/heads/${branch}^{commit}`, repoRoot);
  if (!tip.ok || tip.stdout.trim().toLowerCase() !== candidate) {
    return (
      processFailure(tip, "Não foi possível consultar o git.") ??
      failure("candidate-moved", "A branch candidata já não aponta para o SHA aprovado.")
    );
  }
  if (candidate === expected)
    return failure("candidate-empty", "O candidato não contém alterações para promover.");
  const descends = isAncestor(expected, candidate, repoRoot);
  if (!descends.ok) {
    return (
      processFailure(descends, "Não foi possível consultar o git.") ??
      failure("candidate-base-mismatch", "O SHA aprovado não descende da base revisada.")
    );
  }
  const promotion = runGit(["merge", "--ff-only", branch], repoRoot, gitLongTimeoutMs);
  if (!promotion.ok) {
    return gitProcessFailure(
      promotion,
      "promotion-failed",
      "Não foi possível promover o SHA aprovado sem criar outra revisão.",
    );
  }
  const actualHead = runGit(["rev-parse", "HEAD"], repoRoot).stdout.trim();
  if (actualHead.toLowerCase() !== candidate) {
    return failure(
      "promotion-sha-mismatch",
      "A promoção não terminou no SHA aprovado; é necessária reconciliação manual.",
      { candidateCommit: candidate, actualHead },
    );
  }
  return {
    ok: true,
    repoRoot,
    branch,
    targetBranch,
    prePromotionHead: expected,
    candidateCommit: candidate,
    promotedCommit: candidate,
    output: promotion.output,
  };
}

/**
 * @param {string} folder
 * @param {{ goalId?: unknown, targetBranch?: unknown, expectedTargetCommit?: unknown,
 *   candidateCommit?: unknown, recoveryBranches?: unknown }} [options]
 * @returns {Failure | { ok: true, repoRoot: string, baseCommit: string, removed: string[] }}
 */
export function prepareBuilderRetryWorktrees(folder, options = {}) {
  const { goalId, targetBranch, expectedTargetCommit, candidateCommit, recoveryBranches } =
    options ?? {};
  if (
    !isValidWorktreeId(goalId) ||
    !isCommit(expectedTargetCommit) ||
    !isCommit(candidateCommit) ||
    !Array.isArray(recoveryBranches) ||
    recoveryBranches.length === 0
  ) {
    return failure("invalid-recovery", "O checkpoint de recuperação do Builder está incompleto.");
  }
  const expected = expectedTargetCommit.toLowerCase();
  const candidate = candidateCommit.toLowerCase();
  const support = inspectWorktreeSupport(folder);
  if (!support.ok) return support;
  const { repoRoot } = support;
  if (support.headBranch !== targetBranch) {
    return failure(
      "target-not-checked-out",
      "A branch alvo do Builder não está ativa nesta pasta.",
    );
  }
  if (support.dirty) {
    return failure(
      "dirty-worktree",
      "Há alterações locais no projeto; a rodada corretiva foi bloqueada para preservá-las.",
    );
  }
  if (support.headCommit.toLowerCase() !== expected) {
    return failure(
      "target-moved",
      "A branch alvo mudou desde a revisão anterior; o candidato precisa de uma nova base.",
      {
        expectedTargetCommit: expected,
        actualTargetCommit: support.headCommit,
      },
    );
  }
  const descends = isAncestor(expected, candidate, repoRoot);
  if (!descends.ok) {
    return (
      processFailure(descends, "Não foi possível consultar o git.") ??
      failure(
        "candidate-base-mismatch",
        "O candidato anterior não descende da base persistida do Builder.",
      )
    );
  }
  const ownBranches = recoveryBranches.every(
    (branch) => parseTaskBranch(branch)?.goalId === goalId,
  );
  if (!ownBranches || new Set(recoveryBranches).size !== recoveryBranches.length) {
    return failure(
      "invalid-recovery",
      "A recuperação contém branches repetidos ou de outro objetivo.",
    );
  }

  const listed = listActiveTaskWorktrees(repoRoot);
  if (!listed.ok) return listed;
  const worktrees = listed.worktrees.filter((entry) => entry.goalId === goalId);
  const listedBranches = new Set(worktrees.map((entry) => entry.branch));
  if (
    worktrees.length !== recoveryBranches.length ||
    !recoveryBranches.every((branch) => listedBranches.has(branch))
  ) {
    return failure(
      "recovery-mismatch",
      "Os worktrees ativos não correspondem ao checkpoint salvo; preservei todos para reconciliação.",
    );
  }

  const lastBranch = recoveryBranches[recoveryBranches.length - 1];
  let lastAtCandidate = false;
  for (const entry of worktrees) {
    const own = runGit(["rev-parse", "--verify", "HEAD^{commit}"], entry.path);
    const tip = verifies(`refs/heads/${entry.branch}^{commit}`, repoRoot);
    const unavailable =
      processFailure(own, "Não foi possível consultar o git.") ??
      processFailure(tip, "Não foi possível consultar o git.");
    if (unavailable) return unavailable;
    if (!own.ok || !tip.ok || own.stdout.trim() !== tip.stdout.trim()) {
      return failure(
        "recovery-head-mismatch",
        `O worktree ${entry.path} não está no commit da própria branch.`,
      );
    }
    const status = runGit(
      ["status", "--porcelain", "--ignored", "--untracked-files=all"],
      entry.path,
    );
    if (!status.ok || status.stdout.trim() !== "") {
      return (
        processFailure(status, "Não foi possível verificar alterações locais.") ??
        failure(
          "recovery-dirty",
          `O worktree ${entry.path} contém arquivos locais ou ignorados; preservei todos para recuperação.`,
        )
      );
    }
    const inCandidate = isAncestor(entry.head ?? "", candidate, repoRoot);
    if (!inCandidate.ok) {
      return (
        processFailure(inCandidate, "Não foi possível consultar o git.") ??
        failure(
          "recovery-not-candidate-ancestor",
          `A branch ${entry.branch} não faz parte do candidato revisado.`,
        )
      );
    }
    if (entry.branch === lastBranch)
      lastAtCandidate = tip.stdout.trim().toLowerCase() === candidate;
  }
  if (!lastAtCandidate) {
    return failure(
      "candidate-branch-mismatch",
      "A última branch de recuperação não aponta para o SHA candidato revisado.",
    );
  }

  /** @type {string[]} */
  const removed = [];
  for (const entry of worktrees) {
    const removal = removeTaskWorktree(repoRoot, entry.path, { deleteBranch: false });
    if (!removal.ok) {
      return failure("recovery-cleanup-failed", removal.message || removal.reason, {
        removed,
        remaining: worktrees
          .map((other) => other.branch)
          .filter((branch) => !removed.includes(branch)),
      });
    }
    removed.push(entry.branch);
  }
  return { ok: true, repoRoot, baseCommit: candidate, removed };
}

/**
 * @param {unknown} folder
 * @returns {Failure | { ok: true, worktrees: TaskWorktreeEntry[] }}
 */
export function listActiveTaskWorktrees(folder) {
  if (!existingFolderText(folder)) {
    return failure("cwd-not-found", "A pasta do projeto não existe ou não está acessível.");
  }
  const listing = runGit(["worktree", "list", "--porcelain"], folder);
  if (listing.error)
    return gitProcessFailure(listing, "not-a-git-repo", "Não foi possível listar worktrees.");
  if (!listing.ok)
    return failure("not-a-git-repo", "A pasta não é um repositório Git.", {
      output: listing.output,
    });
  return { ok: true, worktrees: parseTaskWorktreeList(listing.stdout) };
}

/**
 * @param {unknown} text
 * @returns {TaskWorktreeEntry[]}
 */
export function parseTaskWorktreeList(text) {
  const blocks = [];
  let block = null;
  for (const line of String(text ?? "").split(/\r?\n/)) {
    if (line.trim() === "") {
      block = null;
      continue;
    }
    if (!block) blocks.push((block = new Map()));
    const space = line.indexOf(" ");
    if (space < 0) block.set(line, null);
    else block.set(line.slice(0, space), line.slice(space + 1));
  }
  const entries = [];
  for (const fields of blocks) {
    const worktree = fields.get("worktree");
    const ref = fields.get("branch");
    if (!worktree || !ref) continue;
    const branch = ref.startsWith("refs/heads/") ? ref.slice("refs/heads/".length) : ref;
    if (!branch.startsWith(TASK_BRANCH_PREFIX)) continue;
    const names = parseTaskBranch(branch);
    entries.push({
      path: path.resolve(worktree),
      head: fields.get("HEAD") ?? null,
      branch,
      goalId: names?.goalId ?? null,
      taskId: names?.taskId ?? null,
      locked: fields.has("locked"),
      prunable: fields.has("prunable"),
    });
  }
  return entries;
}

/**
 * @param {unknown} folder
 * @param {unknown} worktreePath
 * @param {{ deleteBranch?: false | "if-merged" | "force" }} [options]
 * @returns {Failure | { ok: true, repoRoot: string, path: string, branch: string,
 *   branchDeleted: boolean, branchOutput?: string }}
 */
export function removeTaskWorktree(folder, worktreePath, options = {}) {
  if (!isNonBlankText(worktreePath))
    return failure("invalid-path", "Informe o caminho do worktree.");
  const deleteBranch = options?.deleteBranch ?? false;
  if (deleteBranch !== false && deleteBranch !== "if-merged" && deleteBranch !== "force") {
    return failure("invalid-option", 'deleteBranch deve ser false, "if-merged" ou "force".');
  }
  if (!existingFolderText(folder))
    return failure("not-a-git-repo", "A pasta não é um repositório Git.");
  const top = runGit(["rev-parse", "--show-toplevel"], folder);
  if (!top.ok || top.stdout.trim() === "") {
    return (
      processFailure(top, "Não foi possível consultar o git.") ??
      failure("not-a-git-repo", "A pasta não é um repositório Git.")
    );
  }
  const repoRoot = canonicalPath(top.stdout.trim());

  const target = canonicalPath(
    path.isAbsolute(worktreePath) ? worktreePath : path.resolve(repoRoot, worktreePath),
  );
  const managed = canonicalPath(path.join(repoRoot, TASK_WORKTREE_DIRECTORY));
  const name = path.relative(managed, target);
  const plainName =
    name !== "" && name !== ".." && !name.includes(path.sep) && !path.isAbsolute(name);
  if (canonicalPath(path.dirname(target)) !== managed || !plainName) {
    return failure(
      "outside-managed-directory",
      "Só removo worktrees diretamente dentro de .ruvo-roruvo/worktrees.",
    );
  }
  const listed = listActiveTaskWorktrees(repoRoot);
  if (!listed.ok) return listed;
  const entry = listed.worktrees.find((candidate) => canonicalPath(candidate.path) === target);
  if (!entry)
    return failure(
      "not-a-task-worktree",
      "O caminho não é um worktree de tarefa registrado pelo git.",
    );

  const removal = runGit(["worktree", "remove", "--force", entry.path], repoRoot, gitLongTimeoutMs);
  if (!removal.ok)
    return gitProcessFailure(removal, "worktree-remove-failed", "git worktree remove falhou.");
  let branchDeleted = false;
  let branchOutput = "";
  if (deleteBranch !== false) {
    const deletion = runGit(
      ["branch", deleteBranch === "force" ? "-D" : "-d", entry.branch],
      repoRoot,
    );
    branchDeleted = deletion.ok;
    if (!deletion.ok) branchOutput = deletion.output;
  }
  return {
    ok: true,
    repoRoot,
    path: entry.path,
    branch: entry.branch,
    branchDeleted,
    ...(branchOutput !== "" ? { branchOutput } : {}),
  };
}
