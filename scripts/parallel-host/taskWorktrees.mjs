// @ts-check
// Task worktrees of the Builder host: one branch and one worktree per task under
// .ruvo-roruvo/worktrees, their names, the checks of the user's repository before any is made,
// their listing and their removal. Only the two name builders throw.
import { appendFileSync, existsSync, lstatSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";

import {
  canonicalPath,
  existingFolderText,
  failure,
  gitProcessFailure,
  isCommit,
  isNonBlankText,
  isSafeRefText,
  longGitTimeoutMs,
  processFailure,
  runGit,
  verifies,
} from "./gitCalls.mjs";

/**
 * @import { Failure } from "./gitCalls.mjs"
 */
/**
 * @typedef {{ ok: true, repoRoot: string, headCommit: string, headBranch: string | null,
 *   dirty: boolean }} WorktreeSupport
 * @typedef {{ ok: true, repoRoot: string, branch: string, path: string, baseCommit: string,
 *   excludeAdded: boolean }} CreatedWorktree
 * @typedef {{ path: string, head: string | null, branch: string, goalId: string | null,
 *   taskId: string | null, locked: boolean, prunable: boolean }} TaskWorktreeEntry
 */

export const TASK_BRANCH_PREFIX = "ruvo-roruvo/goal-";
export const TASK_WORKTREE_DIRECTORY = ".ruvo-roruvo/worktrees";
export const MAX_PARALLEL_TASK_WORKTREES = 6;

const ID_PATTERN = /^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$/;
const TASK_BRANCH_PATTERN =
  /^ruvo-roruvo\/goal-([A-Za-z0-9][A-Za-z0-9_-]{0,63})\/task-([A-Za-z0-9][A-Za-z0-9_-]{0,63})$/;
const EXCLUDE_ENTRY = "/.ruvo-roruvo/worktrees/";
const EXCLUDE_COMMENT = "# Ruvo Roruvo: worktrees temporários de tarefas paralelas";

export const UNSAFE_WORKTREE_DIRECTORY_MESSAGE =
  "A pasta .ruvo-roruvo ou .ruvo-roruvo/worktrees é um link simbólico; o Roruvo não cria worktrees fora do repositório.";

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
    longGitTimeoutMs(),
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

  const removal = runGit(
    ["worktree", "remove", "--force", entry.path],
    repoRoot,
    longGitTimeoutMs(),
  );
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
