// @ts-check
// Merges into the user's branch: a task branch merged with a merge commit (a conflicted merge is
// always aborted, a merge killed at its time limit undone), the fast-forward promotion of a
// reviewed candidate, and the checks before a correction round starts from one.
import { lstatSync, rmSync } from "node:fs";
import path from "node:path";

import {
  failure,
  gitProcessFailure,
  isAncestor,
  isCommit,
  isSafeRefText,
  longGitTimeoutMs,
  processFailure,
  runGit,
  verifies,
} from "./gitCalls.mjs";
import {
  inspectWorktreeSupport,
  isValidWorktreeId,
  listActiveTaskWorktrees,
  parseTaskBranch,
  removeTaskWorktree,
} from "./taskWorktrees.mjs";

/**
 * @import { Failure, GitRun } from "./gitCalls.mjs"
 * @import { TaskWorktreeEntry, WorktreeSupport } from "./taskWorktrees.mjs"
 */
/**
 * @typedef {{ ok: true, repoRoot: string, branch: string, targetBranch: string,
 *   preMergeHead: string, mergeCommit: string, alreadyUpToDate: boolean, output: string }} Merge
 * @typedef {{ ok: true, repoRoot: string, branch: string, targetBranch: string,
 *   prePromotionHead: string, candidateCommit: string, promotedCommit: string, output: string }}
 *   Promotion
 */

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
    longGitTimeoutMs(),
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
    return failure("git-timeout", "O git excedeu o tempo limite: git merge falhou.", {
      output: merge.output,
      aborted,
      preMergeHead,
    });
  }
  if (merge.error) return gitProcessFailure(merge, "merge-failed", "git merge falhou.");

  return failedMerge(repoRoot, merge, preMergeHead);
}

// A merge git refused or stopped: a conflict, aborted back to `preMergeHead`, or another failure
// (a missing identity, untracked files in the way), with any merge it left in progress aborted.
/**
 * @param {string} repoRoot
 * @param {GitRun} merge
 * @param {string} preMergeHead
 */
function failedMerge(repoRoot, merge, preMergeHead) {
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
  const promotion = runGit(["merge", "--ff-only", branch], repoRoot, longGitTimeoutMs());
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

// The target of a correction round: checked out, clean, still at the reviewed base, and the
// candidate descending from it.
/**
 * @param {WorktreeSupport} support
 * @param {unknown} targetBranch
 * @param {string} expected
 * @param {string} candidate
 * @returns {Failure | null}
 */
function checkRetryTarget(support, targetBranch, expected, candidate) {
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
  const descends = isAncestor(expected, candidate, support.repoRoot);
  if (!descends.ok) {
    return (
      processFailure(descends, "Não foi possível consultar o git.") ??
      failure(
        "candidate-base-mismatch",
        "O candidato anterior não descende da base persistida do Builder.",
      )
    );
  }
  return null;
}

// The goal's active task worktrees, which must be exactly the checkpoint's distinct branches of
// this goal.
/**
 * @param {string} repoRoot
 * @param {string} goalId
 * @param {unknown[]} recoveryBranches
 * @returns {Failure | { ok: true, worktrees: TaskWorktreeEntry[] }}
 */
function recoveryWorktrees(repoRoot, goalId, recoveryBranches) {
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
    !recoveryBranches.every((branch) => listedBranches.has(/** @type {string} */ (branch)))
  ) {
    return failure(
      "recovery-mismatch",
      "Os worktrees ativos não correspondem ao checkpoint salvo; preservei todos para reconciliação.",
    );
  }
  return { ok: true, worktrees };
}

// One recovery worktree: at its own branch's commit, without any local or ignored file, and part
// of the reviewed candidate. Answers its branch's tip.
/**
 * @param {string} repoRoot
 * @param {TaskWorktreeEntry} entry
 * @param {string} candidate
 * @returns {Failure | { ok: true, tip: string }}
 */
function checkRecoveryWorktree(repoRoot, entry, candidate) {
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
  return { ok: true, tip: tip.stdout.trim().toLowerCase() };
}

// Removes the recovery worktrees, keeping their branches; a failure names what was removed and
// what remains.
/**
 * @param {string} repoRoot
 * @param {TaskWorktreeEntry[]} worktrees
 * @returns {Failure | { ok: true, removed: string[] }}
 */
function removeRecoveryWorktrees(repoRoot, worktrees) {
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
  return { ok: true, removed };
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
  const candidate = candidateCommit.toLowerCase();
  const support = inspectWorktreeSupport(folder);
  if (!support.ok) return support;
  const { repoRoot } = support;
  const refused = checkRetryTarget(
    support,
    targetBranch,
    expectedTargetCommit.toLowerCase(),
    candidate,
  );
  if (refused) return refused;
  const recovery = recoveryWorktrees(repoRoot, goalId, recoveryBranches);
  if (!recovery.ok) return recovery;

  const lastBranch = recoveryBranches[recoveryBranches.length - 1];
  let lastAtCandidate = false;
  for (const entry of recovery.worktrees) {
    const checked = checkRecoveryWorktree(repoRoot, entry, candidate);
    if (!checked.ok) return checked;
    if (entry.branch === lastBranch) lastAtCandidate = checked.tip === candidate;
  }
  if (!lastAtCandidate) {
    return failure(
      "candidate-branch-mismatch",
      "A última branch de recuperação não aponta para o SHA candidato revisado.",
    );
  }
  const removal = removeRecoveryWorktrees(repoRoot, recovery.worktrees);
  if (!removal.ok) return removal;
  return { ok: true, repoRoot, baseCommit: candidate, removed: removal.removed };
}
