// Task worktrees on real repositories: creation, merges into the user's branch and what each
// refusal leaves behind.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { stagedModule, tempDir, writeFiles } from "../support/folders.mjs";
import { commitFiles, git, makeRepo } from "../support/repo.mjs";

const wt = await import(stagedModule("parallel-host", "goalWorktree.mjs"));

const branches = (repo) =>
  git(repo, "branch", "--format=%(refname:short)").split("\n").filter(Boolean).sort();
const head = (cwd) => git(cwd, "rev-parse", "HEAD");

test("the pinned Node.js 22 runs the script tests", () => {
  assert.match(process.version, /^v22\./);
});

describe("two task worktrees merged into main", () => {
  const repo = makeRepo();
  const base = head(repo);
  const exclude = path.join(repo, ".git/info/exclude");
  const t1 = wt.createTaskWorktree(repo, "g1", "t1");
  const excludeAfterFirst = readFileSync(exclude, "utf8");
  const t2 = wt.createTaskWorktree(repo, "g1", "t2");

  test("each task gets its branch and folder from HEAD, and the exclude entry is added once", () => {
    assert.deepEqual(t1, {
      ok: true,
      repoRoot: repo,
      branch: "ruvo-roruvo/goal-g1/task-t1",
      path: path.join(repo, ".ruvo-roruvo/worktrees/g1-t1"),
      baseCommit: base,
      excludeAdded: true,
    });
    assert.equal(t2.ok, true);
    assert.equal(t2.excludeAdded, false);
    assert.ok(
      excludeAfterFirst.endsWith(
        "\n# Ruvo Roruvo: worktrees temporários de tarefas paralelas\n/.ruvo-roruvo/worktrees/\n",
      ),
    );
    assert.equal(readFileSync(exclude, "utf8"), excludeAfterFirst);
    assert.equal(wt.inspectWorktreeSupport(repo).dirty, false);
  });

  test("creating a task again keeps the first worktree", () => {
    const t1Commit = commitFiles(t1.path, { "one.txt": "1\n" }, "task one");
    const again = wt.createTaskWorktree(repo, "g1", "t1");
    assert.equal(again.reason, "branch-exists");
    assert.equal(
      again.message,
      "O branch ruvo-roruvo/goal-g1/task-t1 já existe; não sobrescrevi trabalho anterior.",
    );
    assert.equal(head(t1.path), t1Commit);
    assert.equal(readFileSync(path.join(t1.path, "one.txt"), "utf8"), "1\n");
  });

  test("both branches merge with a merge commit each; a second merge brings nothing", () => {
    commitFiles(t2.path, { "two.txt": "2\n" }, "task two");
    const first = wt.mergeTaskWorktree(repo, t1.branch, "main");
    assert.equal(first.ok, true, first.message);
    assert.equal(first.preMergeHead, base);
    assert.equal(first.alreadyUpToDate, false);
    const second = wt.mergeTaskWorktree(repo, t2.branch, "main");
    assert.equal(second.ok, true, second.message);
    assert.equal(second.preMergeHead, first.mergeCommit);
    assert.equal(head(repo), second.mergeCommit);
    assert.deepEqual(git(repo, "log", "--merges", "--format=%s").split("\n"), [
      "ruvo-studio: integrar ruvo-roruvo/goal-g1/task-t2",
      "ruvo-studio: integrar ruvo-roruvo/goal-g1/task-t1",
    ]);
    assert.equal(git(repo, "rev-list", "--parents", "-n", "1", "HEAD").split(" ").length, 3);

    const repeated = wt.mergeTaskWorktree(repo, t1.branch, "main");
    assert.equal(repeated.alreadyUpToDate, true);
    assert.equal(repeated.mergeCommit, second.mergeCommit);
  });
});

test("bad ids and base references are refused before git changes anything", () => {
  const repo = makeRepo();
  const before = branches(repo);
  const cases = [
    ["a".repeat(65), "t1", {}, "invalid-id"],
    ["-g", "t1", {}, "invalid-id"],
    ["g", "_t", {}, "invalid-id"],
    ["g", "t1", { baseRef: "HEAD@{1}" }, "invalid-base-ref"],
    ["g", "t1", { baseRef: "--orphan" }, "invalid-base-ref"],
    ["g", "t1", { baseRef: "  " }, "invalid-base-ref"],
    ["g", "t1", { baseRef: "no-such-ref" }, "base-ref-not-found"],
  ];
  for (const [goalId, taskId, options, reason] of cases) {
    const result = wt.createTaskWorktree(repo, goalId, taskId, options);
    assert.equal(result.reason, reason, `${goalId} ${taskId} ${JSON.stringify(options)}`);
  }
  assert.equal(wt.createTaskWorktree(repo, "a".repeat(64), "t1").ok, true);
  assert.throws(() => wt.taskWorktreeBranch("g", "-t"), {
    message: "goalId/taskId inválido para worktree de tarefa.",
  });
  assert.deepEqual(
    branches(repo),
    [...before, `ruvo-roruvo/goal-${"a".repeat(64)}/task-t1`].sort(),
  );
});

test("a base reference selects the worktree's starting commit", () => {
  const repo = makeRepo();
  const first = head(repo);
  commitFiles(repo, { "later.txt": "x\n" });
  const created = wt.createTaskWorktree(repo, "g", "t1", { baseRef: "HEAD~1" });
  assert.equal(created.baseCommit, first);
  assert.equal(head(created.path), first);
});

test("folders that cannot hold task worktrees are refused without initialising or committing", () => {
  const plain = tempDir();
  const empty = tempDir();
  git(empty, "init", "-q", "-b", "main");
  const detached = makeRepo();
  git(detached, "checkout", "-q", "--detach");
  const cases = [
    [
      path.join(plain, "missing"),
      "cwd-not-found",
      "A pasta do projeto não existe ou não está acessível.",
    ],
    [
      plain,
      "not-a-git-repo",
      "A pasta não é um repositório Git; o Roruvo não inicializa Git automaticamente. Use execução sequencial.",
    ],
    [
      empty,
      "no-commits",
      "O repositório ainda não tem commits; worktrees exigem um commit base. O Roruvo não cria commits automaticamente.",
    ],
  ];
  for (const [folder, reason, message] of cases) {
    const result = wt.createTaskWorktree(folder, "g", "t1");
    assert.equal(result.reason, reason);
    assert.equal(result.message, message);
  }
  assert.deepEqual(readdirSync(plain), []);
  assert.throws(() => git(empty, "rev-parse", "HEAD"));
  assert.equal(wt.inspectWorktreeSupport(detached).headBranch, null);
});

test("untracked files make a repository dirty, ignored files do not", () => {
  const repo = makeRepo({ files: { ".gitignore": "build/\n" } });
  writeFiles(repo, { "build/out.txt": "x" });
  assert.equal(wt.inspectWorktreeSupport(repo).dirty, false);
  writeFiles(repo, { "new.txt": "x" });
  assert.equal(wt.inspectWorktreeSupport(repo).dirty, true);
});

test("a seventh worktree of one goal is refused; other goals are not limited by it", () => {
  const repo = makeRepo();
  for (let i = 1; i <= 6; i += 1) assert.equal(wt.createTaskWorktree(repo, "g", `t${i}`).ok, true);
  const seventh = wt.createTaskWorktree(repo, "g", "t7");
  assert.equal(seventh.reason, "worker-limit");
  assert.equal(seventh.message, "Este objetivo já tem 6 worktrees de tarefa ativos.");
  assert.equal(existsSync(path.join(repo, ".ruvo-roruvo/worktrees/g-t7")), false);
  assert.ok(!branches(repo).includes("ruvo-roruvo/goal-g/task-t7"));
  assert.equal(wt.createTaskWorktree(repo, "other", "t1").ok, true);
});

test("a committed link for the worktree folder is refused and nothing is created outside", () => {
  for (const link of [".ruvo-roruvo", ".ruvo-roruvo/worktrees"]) {
    const outside = tempDir();
    const repo = makeRepo();
    mkdirSync(path.dirname(path.join(repo, link)), { recursive: true });
    symlinkSync(outside, path.join(repo, link));
    git(repo, "add", "-A");
    git(repo, "commit", "-q", "-m", "link");
    const before = branches(repo);
    const result = wt.createTaskWorktree(repo, "g", "t1");
    assert.equal(result.reason, "unsafe-worktree-directory", link);
    assert.equal(
      result.message,
      "A pasta .ruvo-roruvo ou .ruvo-roruvo/worktrees é um link simbólico; o Roruvo não cria worktrees fora do repositório.",
    );
    assert.deepEqual(readdirSync(outside), []);
    assert.deepEqual(branches(repo), before);
  }
});
