// Promotion of a reviewed candidate, correction-round checks, removal of task worktrees and a git
// that is missing or hangs.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { stagedModule, tempDir, writeFiles } from "../support/folders.mjs";
import { commitFiles, git, makeRepo } from "../support/repo.mjs";

const wt = await import(stagedModule("parallel-host", "goalWorktree.mjs"));

const head = (cwd) => git(cwd, "rev-parse", "HEAD");
const branchExists = (repo, branch) => git(repo, "branch", "--list", branch) !== "";

test("promotion fast-forwards the target to exactly the candidate", () => {
  const repo = makeRepo();
  const base = head(repo);
  const task = wt.createTaskWorktree(repo, "g", "t1");
  const candidate = commitFiles(task.path, { "feature.txt": "f\n" });
  const result = wt.promoteApprovedTaskWorktree(
    repo,
    task.branch,
    "main",
    base.toUpperCase(),
    candidate,
  );
  assert.equal(result.ok, true, result.message);
  assert.equal(result.prePromotionHead, base);
  assert.equal(result.promotedCommit, candidate);
  assert.equal(head(repo), candidate);
  assert.equal(git(repo, "log", "--merges", "--format=%s"), "");
});

test("promotion refuses a moved target or a candidate that is not the reviewed one, leaving the target alone", () => {
  const repo = makeRepo();
  const base = head(repo);
  const empty = wt.createTaskWorktree(repo, "g", "t0");
  const task = wt.createTaskWorktree(repo, "g", "t1");
  const candidate = commitFiles(task.path, { "feature.txt": "f\n" });

  const refusals = [
    [
      [empty.branch, "main", base, base],
      "candidate-empty",
      "O candidato não contém alterações para promover.",
    ],
    [
      [task.branch, "main", base, base],
      "candidate-moved",
      "A branch candidata já não aponta para o SHA aprovado.",
    ],
    [
      ["main", "main", base, candidate],
      "invalid-branch",
      "Só branches de tarefa Ruvo Roruvo podem ser promovidos.",
    ],
    [
      [task.branch, "main", "abc", candidate],
      "invalid-candidate",
      "O SHA aprovado ou a base do Builder é inválido.",
    ],
  ];
  for (const [args, reason, message] of refusals) {
    const result = wt.promoteApprovedTaskWorktree(repo, ...args);
    assert.equal(result.reason, reason);
    assert.equal(result.message, message);
    assert.equal(head(repo), base);
  }

  const moved = commitFiles(repo, { "user.txt": "u\n" }, "user commit");
  const stale = wt.promoteApprovedTaskWorktree(repo, task.branch, "main", base, candidate);
  assert.deepEqual(stale, {
    ok: false,
    reason: "target-moved",
    message:
      "O branch alvo mudou durante revisão/validação; o candidato precisa ser revisado sobre a base atual.",
    expectedTargetCommit: base,
    actualTargetCommit: moved,
  });
  const unrelated = wt.promoteApprovedTaskWorktree(repo, task.branch, "main", moved, candidate);
  assert.equal(unrelated.reason, "candidate-base-mismatch");
  assert.equal(unrelated.message, "O SHA aprovado não descende da base revisada.");
  assert.equal(head(repo), moved);
});

test("a correction round removes the previous worktrees only when every one is untouched", () => {
  const repo = makeRepo({ files: { ".gitignore": "build/\n" } });
  const target = head(repo);
  const t1 = wt.createTaskWorktree(repo, "g", "t1");
  commitFiles(t1.path, { "a.txt": "a\n" });
  const t2 = wt.createTaskWorktree(repo, "g", "t2", { baseRef: t1.branch });
  const candidate = commitFiles(t2.path, { "b.txt": "b\n" });
  const options = {
    goalId: "g",
    targetBranch: "main",
    expectedTargetCommit: target,
    candidateCommit: candidate,
    recoveryBranches: [t1.branch, t2.branch],
  };

  writeFiles(t2.path, { "build/out.o": "x" });
  const dirty = wt.prepareBuilderRetryWorktrees(repo, options);
  assert.equal(dirty.reason, "recovery-dirty");
  assert.equal(
    dirty.message,
    `O worktree ${t2.path} contém arquivos locais ou ignorados; preservei todos para recuperação.`,
  );
  assert.ok(existsSync(t1.path) && existsSync(path.join(t2.path, "build/out.o")));

  const mismatched = [
    [{ recoveryBranches: [t1.branch] }, "recovery-mismatch"],
    [{ recoveryBranches: [t1.branch, t1.branch] }, "invalid-recovery"],
    [{ recoveryBranches: [t2.branch, t1.branch] }, "candidate-branch-mismatch"],
    [{ candidateCommit: target }, "recovery-not-candidate-ancestor"],
  ];
  git(t2.path, "clean", "-q", "-f", "-d", "-x");
  for (const [change, reason] of mismatched) {
    assert.equal(
      wt.prepareBuilderRetryWorktrees(repo, { ...options, ...change }).reason,
      reason,
      JSON.stringify(change),
    );
  }
  assert.ok(existsSync(t1.path) && existsSync(t2.path));

  const done = wt.prepareBuilderRetryWorktrees(repo, options);
  assert.deepEqual(done, {
    ok: true,
    repoRoot: repo,
    baseCommit: candidate,
    removed: [t1.branch, t2.branch],
  });
  assert.ok(!existsSync(t1.path) && !existsSync(t2.path));
  assert.ok(branchExists(repo, t1.branch) && branchExists(repo, t2.branch));
});

test("only task worktrees directly inside the managed folder are removed", () => {
  const repo = makeRepo();
  const task = wt.createTaskWorktree(repo, "g", "t1");
  mkdirSync(path.join(task.path, "sub"));
  const stray = path.join(repo, ".ruvo-roruvo/worktrees/stray");
  mkdirSync(stray);
  const outside = [
    repo,
    "..",
    path.join(repo, ".ruvo-roruvo/worktrees"),
    ".ruvo-roruvo/worktrees/../worktrees",
    path.join(task.path, "sub"),
    ".ruvo-roruvo/worktrees/g-t1/sub",
    tempDir(),
  ];
  for (const target of outside) {
    const result = wt.removeTaskWorktree(repo, target);
    assert.equal(result.reason, "outside-managed-directory", target);
    assert.equal(
      result.message,
      "Só removo worktrees diretamente dentro de .ruvo-roruvo/worktrees.",
    );
  }
  assert.equal(wt.removeTaskWorktree(repo, stray).reason, "not-a-task-worktree");
  assert.equal(
    wt.removeTaskWorktree(repo, task.path, { deleteBranch: true }).reason,
    "invalid-option",
  );
  assert.equal(wt.removeTaskWorktree(repo, " ").reason, "invalid-path");
  assert.ok(existsSync(path.join(task.path, "sub")));

  writeFileSync(path.join(task.path, "uncommitted.txt"), "x");
  const removed = wt.removeTaskWorktree(repo, ".ruvo-roruvo/worktrees/g-t1", {
    deleteBranch: "if-merged",
  });
  assert.deepEqual(removed, {
    ok: true,
    repoRoot: repo,
    path: task.path,
    branch: task.branch,
    branchDeleted: true,
  });
  assert.ok(!existsSync(task.path) && !branchExists(repo, task.branch));
});

test("a branch with unmerged work survives if-merged and goes with force", () => {
  const repo = makeRepo();
  const first = wt.createTaskWorktree(repo, "g", "t1");
  commitFiles(first.path, { "x.txt": "x\n" });
  const kept = wt.removeTaskWorktree(repo, first.path, { deleteBranch: "if-merged" });
  assert.equal(kept.ok, true);
  assert.equal(kept.branchDeleted, false);
  assert.match(kept.branchOutput, /not fully merged/);
  assert.ok(branchExists(repo, first.branch));

  const second = wt.createTaskWorktree(repo, "g", "t2", { baseRef: first.branch });
  assert.equal(
    wt.removeTaskWorktree(repo, second.path, { deleteBranch: "force" }).branchDeleted,
    true,
  );
});

test("the porcelain listing keeps task branches only", () => {
  const listing = [
    "worktree /repo",
    "HEAD 1111111111111111111111111111111111111111",
    "branch refs/heads/main",
    "",
    "worktree /repo/.ruvo-roruvo/worktrees/g-t1",
    "HEAD 2222222222222222222222222222222222222222",
    "branch refs/heads/ruvo-roruvo/goal-g/task-t1",
    "locked",
    "",
    "worktree /repo/.ruvo-roruvo/worktrees/odd",
    "branch refs/heads/ruvo-roruvo/goal-g/odd",
    "prunable gitdir file points to non-existent location",
    "",
    "worktree /repo/detached",
    "HEAD 3333333333333333333333333333333333333333",
    "detached",
  ].join("\r\n");
  assert.deepEqual(wt.parseTaskWorktreeList(listing), [
    {
      path: "/repo/.ruvo-roruvo/worktrees/g-t1",
      head: "2222222222222222222222222222222222222222",
      branch: "ruvo-roruvo/goal-g/task-t1",
      goalId: "g",
      taskId: "t1",
      locked: true,
      prunable: false,
    },
    {
      path: "/repo/.ruvo-roruvo/worktrees/odd",
      head: null,
      branch: "ruvo-roruvo/goal-g/odd",
      goalId: null,
      taskId: null,
      locked: false,
      prunable: true,
    },
  ]);
});

test("a git missing from PATH or past its time limit is reported as such", () => {
  const repo = makeRepo();
  const savedPath = process.env.PATH;
  after(() => {
    process.env.PATH = savedPath;
    wt.setGitTimeoutsForTests();
  });

  process.env.PATH = tempDir();
  assert.deepEqual(wt.inspectWorktreeSupport(repo), {
    ok: false,
    reason: "git-unavailable",
    message: "O executável git não foi encontrado no PATH.",
  });
  assert.equal(wt.createTaskWorktree(repo, "g", "t1").reason, "git-unavailable");

  const hanging = tempDir();
  writeFileSync(path.join(hanging, "git"), "#!/bin/sh\nexec /bin/sleep 30\n", { mode: 0o755 });
  process.env.PATH = hanging;
  wt.setGitTimeoutsForTests({ timeoutMs: 200, longTimeoutMs: 200 });
  assert.deepEqual(wt.inspectWorktreeSupport(repo), {
    ok: false,
    reason: "git-timeout",
    message: "O git excedeu o tempo limite: Não foi possível consultar o git.",
  });
  assert.equal(wt.listActiveTaskWorktrees(repo).reason, "git-timeout");
});
