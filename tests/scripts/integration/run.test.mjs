// Plain batches end to end: real repositories and worktrees, the fake agent in print mode and the
// merges into main of independent writers and of chains.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { tempDir } from "../support/folders.mjs";
import { git, makeRepo } from "../support/repo.mjs";
import {
  fakeAgent,
  fakeLog,
  mergeSubjects,
  matchesGolden,
  runBatch,
  taskBranches,
  worktreeFolders,
  worktreeOf,
  writer,
} from "./batch.mjs";

const subject = (repo, ref) => git(repo, "log", "-1", "--format=%s", ref);

test("the pinned Node.js 22 runs the integration tests", () => {
  assert.match(process.version, /^v22\./);
});

describe("two independent writers of one wave", async () => {
  const repo = makeRepo();
  // Each worker waits for the other's marker: only workers that run side by side both meet.
  const agent = fakeAgent({ defaults: { barrier: { dir: tempDir(), count: 2 } } });
  const { result } = await runBatch(repo, [writer("t1"), writer("t2")], [["t1", "t2"]], { agent });

  test("run at the same time, each in its own worktree", () => {
    const [a, b] = fakeLog(agent);
    assert.deepEqual([a.barrierMet, b.barrierMet], [true, true], JSON.stringify([a, b]));
    assert.deepEqual([a.cwd, b.cwd].sort(), [
      worktreeOf(repo, "g1", "t1"),
      worktreeOf(repo, "g1", "t2"),
    ]);
  });

  test("give two merge commits on main and leave no worktree or branch", () => {
    assert.equal(result.ok, true);
    assert.deepEqual(mergeSubjects(repo), [
      "ruvo-studio: integrar ruvo-roruvo/goal-g1/task-t2",
      "ruvo-studio: integrar ruvo-roruvo/goal-g1/task-t1",
    ]);
    assert.deepEqual(
      result.merged.map((entry) => entry.taskId),
      ["t1", "t2"],
    );
    assert.notEqual(result.merged[0].mergeCommit, result.merged[1].mergeCommit);
    assert.equal(git(repo, "show", "main:t1.txt"), "t1");
    assert.deepEqual(worktreeFolders(repo), []);
    assert.deepEqual(taskBranches(repo), []);
    assert.equal(git(repo, "status", "--porcelain"), "");
  });

  test("answer the done form", () => matchesGolden("done.json", result, repo));
});

describe("chains of writers", () => {
  test("two committing writers: one merge, both merged with its commit", async () => {
    const repo = makeRepo();
    const { result } = await runBatch(
      repo,
      [writer("t1"), writer("t2", { dependsOn: ["t1"] })],
      [["t1"], ["t2"]],
    );
    assert.deepEqual(mergeSubjects(repo), ["ruvo-studio: integrar ruvo-roruvo/goal-g1/task-t2"]);
    const commit = git(repo, "rev-parse", "main");
    assert.deepEqual(result.merged, [
      { taskId: "t1", mergeCommit: commit },
      { taskId: "t2", mergeCommit: commit },
    ]);
    assert.deepEqual(result.noop, []);
    assert.equal(result.ok, true);
    assert.deepEqual(taskBranches(repo), []);
  });

  test("a second writer that committed nothing: merged and noop, each once", async () => {
    const repo = makeRepo();
    const agent = fakeAgent({ tasks: { t2: { commit: false, files: {} } } });
    const { result } = await runBatch(
      repo,
      [writer("t1"), writer("t2", { dependsOn: ["t1"] })],
      [["t1"], ["t2"]],
      { agent },
    );
    assert.deepEqual(result.merged, [
      { taskId: "t1", mergeCommit: git(repo, "rev-parse", "main") },
    ]);
    assert.deepEqual(result.noop, [
      {
        taskId: "t2",
        reason:
          "A tarefa terminou sem alterar ou commitar nenhum arquivo. Resposta do worker: Tarefa t2 concluída.",
      },
    ]);
    assert.equal(result.ok, false);
    assert.equal(mergeSubjects(repo).length, 1);
    assert.deepEqual(taskBranches(repo), []);
  });

  test("a writer joining two writers, one depending on the other: one merge, three merged", async () => {
    const repo = makeRepo();
    const tasks = [
      writer("t1"),
      writer("t2", { dependsOn: ["t1"] }),
      writer("t3", { dependsOn: ["t1", "t2"] }),
    ];
    const { result } = await runBatch(repo, tasks, [["t1"], ["t2"], ["t3"]]);
    assert.deepEqual(mergeSubjects(repo), [
      "ruvo-studio: integrar ruvo-roruvo/goal-g1/task-t3",
      "ruvo-studio: integrar ruvo-roruvo/goal-g1/task-t2",
    ]);
    const commit = git(repo, "rev-parse", "main");
    assert.deepEqual(
      result.merged.map((entry) => [entry.taskId, entry.mergeCommit]),
      [
        ["t1", commit],
        ["t2", commit],
        ["t3", commit],
      ],
    );
    assert.equal(result.ok, true);
  });

  test("a task with two writer prerequisites starts from the first and receives the second by a merge", async () => {
    const repo = makeRepo();
    const tasks = [writer("t1"), writer("t2"), writer("t3", { dependsOn: ["t1", "t2"] })];
    const { result } = await runBatch(repo, tasks, [["t1", "t2"], ["t3"]]);
    assert.equal(result.ok, true, JSON.stringify(result));
    // On main: the merge of t3's branch, whose history holds t2 merged onto t1's commit.
    const t3Merge = git(repo, "rev-parse", "main");
    assert.equal(subject(repo, t3Merge), "ruvo-studio: integrar ruvo-roruvo/goal-g1/task-t3");
    const t3Head = git(repo, "rev-parse", `${t3Merge}^2`);
    assert.equal(subject(repo, t3Head), "task t3");
    assert.equal(subject(repo, `${t3Head}^`), "ruvo-studio: integrar ruvo-roruvo/goal-g1/task-t2");
    assert.equal(subject(repo, `${t3Head}^^1`), "task t1");
    assert.equal(subject(repo, `${t3Head}^^2`), "task t2");
    assert.deepEqual(
      result.merged.map((entry) => entry.taskId),
      ["t1", "t2", "t3"],
    );
  });
});
