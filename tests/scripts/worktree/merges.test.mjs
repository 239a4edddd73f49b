// Merges of task branches that cannot or must not complete, on real repositories.
import assert from "node:assert/strict";
import { existsSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { stagedModule } from "../support/folders.mjs";
import { commitFiles, git, makeRepo } from "../support/repo.mjs";

const wt = await import(stagedModule("parallel-host", "goalWorktree.mjs"));

const head = (cwd) => git(cwd, "rev-parse", "HEAD");
const mergeInProgress = (repo) => {
  try {
    git(repo, "rev-parse", "--verify", "--quiet", "MERGE_HEAD");
    return true;
  } catch {
    return false;
  }
};

test("a conflicting merge is aborted and leaves HEAD at the pre-merge commit", () => {
  const repo = makeRepo({ files: { "shared.txt": "base\n", "other.txt": "o\n" } });
  const task = wt.createTaskWorktree(repo, "g", "t1");
  commitFiles(task.path, { "shared.txt": "task\n", "other.txt": "task\n" }, "task edit");
  const before = commitFiles(repo, { "shared.txt": "user\n" }, "user edit");

  const result = wt.mergeTaskWorktree(repo, task.branch, "main");
  assert.equal(result.ok, false);
  assert.equal(result.reason, "conflict");
  assert.equal(
    result.message,
    "Conflito de merge; a integração foi abortada e o repositório voltou ao estado anterior. É necessária decisão humana.",
  );
  assert.deepEqual(result.conflictedFiles, ["shared.txt"]);
  assert.equal(result.aborted, true);
  assert.equal(result.preMergeHead, before);
  assert.match(result.output, /CONFLICT/);
  assert.equal(head(repo), before);
  assert.equal(mergeInProgress(repo), false);
  assert.equal(git(repo, "status", "--porcelain"), "");
});

test("a merge without a git identity fails as merge-failed and changes nothing", () => {
  const repo = makeRepo({ identity: false });
  const task = wt.createTaskWorktree(repo, "g", "t1");
  git(
    task.path,
    "-c",
    "user.name=Worker",
    "-c",
    "user.email=w@velmo.invalid",
    "commit",
    "-q",
    "--allow-empty",
    "-m",
    "w",
  );
  const before = head(repo);
  const result = wt.mergeTaskWorktree(repo, task.branch, "main");
  assert.equal(result.reason, "merge-failed");
  assert.equal(
    result.message,
    "git merge falhou sem conflito de conteúdo (ex.: identidade git ausente ou arquivos não rastreados seriam sobrescritos).",
  );
  assert.equal(result.preMergeHead, before);
  assert.equal(head(repo), before);
  assert.equal(mergeInProgress(repo), false);
});

test("merges are refused for other branches, targets and local changes", () => {
  const repo = makeRepo();
  const task = wt.createTaskWorktree(repo, "g", "t1");
  commitFiles(task.path, { "t.txt": "t\n" });
  git(repo, "branch", "side");
  const before = head(repo);
  const cases = [
    [
      "feature/x",
      "main",
      "invalid-branch",
      "Só branches de tarefa ruvo-roruvo/goal-<goal>/task-<id> podem ser integrados.",
    ],
    ["ruvo-roruvo/goal-g/task-t1/x", "main", "invalid-branch", null],
    [task.branch, "main@{1}", "invalid-target", "Branch alvo inválido."],
    [task.branch, "-main", "invalid-target", "Branch alvo inválido."],
    [task.branch, "bad..name", "invalid-target", "Branch alvo recusado pelo git: bad..name"],
    [
      task.branch,
      "side",
      "target-not-checked-out",
      "O branch alvo side não está ativo nesta pasta (atual: main). O Roruvo não troca de branch no worktree do usuário.",
    ],
    [
      "ruvo-roruvo/goal-g/task-t9",
      "main",
      "branch-not-found",
      "O branch de tarefa ruvo-roruvo/goal-g/task-t9 não existe.",
    ],
  ];
  for (const [branch, target, reason, message] of cases) {
    const result = wt.mergeTaskWorktree(repo, branch, target);
    assert.equal(result.reason, reason, `${branch} → ${target}`);
    if (message) assert.equal(result.message, message);
  }

  writeFileSync(path.join(repo, "README.md"), "changed\n");
  assert.equal(wt.mergeTaskWorktree(repo, task.branch, "main").reason, "dirty-worktree");
  git(repo, "checkout", "-q", "--", "README.md");

  git(repo, "checkout", "-q", "--detach");
  const detached = wt.mergeTaskWorktree(repo, task.branch, "main");
  assert.equal(detached.reason, "target-not-checked-out");
  assert.match(detached.message, /\(atual: HEAD destacado\)/);
  assert.equal(head(repo), before);
  assert.equal(git(repo, "log", "--merges", "--format=%s"), "");
});

test("a merge killed by its time limit is undone and reported as a time-out", (t) => {
  const repo = makeRepo();
  const task = wt.createTaskWorktree(repo, "g", "t1");
  commitFiles(task.path, { "task.txt": "t\n" }, "task");
  const before = head(repo);
  // The hook runs after the merge is in the index; it leaves the lock a killed git would leave
  // and outlasts the time limit by far. The limit leaves a loaded machine time to reach the hook.
  const hooked = path.join(repo, ".git", "hooked");
  writeFileSync(
    path.join(repo, ".git/hooks/pre-merge-commit"),
    `#!/bin/sh\ntouch .git/index.lock\ntouch '${hooked}'\nexec sleep 60 >/dev/null 2>&1\n`,
    { mode: 0o755 },
  );
  wt.setGitTimeoutsForTests({ longTimeoutMs: 2000 });
  t.after(() => wt.setGitTimeoutsForTests());

  const result = wt.mergeTaskWorktree(repo, task.branch, "main");
  assert.equal(result.ok, false);
  assert.equal(result.reason, "git-timeout");
  assert.ok(existsSync(hooked), "the time limit ran out before the merge reached its hook");
  assert.equal(result.aborted, true);
  assert.equal(head(repo), before);
  assert.equal(mergeInProgress(repo), false);
  assert.equal(existsSync(path.join(repo, ".git/index.lock")), false);
  assert.equal(git(repo, "status", "--porcelain"), "");
});
