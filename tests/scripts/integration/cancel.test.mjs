// The all-or-nothing ends of a batch: cancellation before and during the run, and a worktree
// that cannot be created. Nothing of the batch may stay in the repository.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, test } from "node:test";

import { tempDir } from "../support/folders.mjs";
import { git, makeRepo } from "../support/repo.mjs";
import {
  eventually,
  fakeAgent,
  fakeLog,
  integrator,
  livePids,
  matchesGolden,
  mergeSubjects,
  plainPlan,
  runBatch,
  taskBranches,
  worktreeFolders,
  writer,
} from "./batch.mjs";

describe("cancellation while the second wave runs", async () => {
  const repo = makeRepo();
  const before = git(repo, "rev-parse", "main");
  const pidFile = path.join(tempDir(), "pids");
  const waveTwoPids = path.join(tempDir(), "pids");
  const agent = fakeAgent({
    defaults: { pidFile },
    tasks: { t3: { delayMs: 60_000, spawn: "group", pidFile: waveTwoPids } },
  });
  const controller = new AbortController();
  const tasks = [writer("t1"), writer("t2"), writer("t3", { dependsOn: ["t1"] })];
  const running = runBatch(repo, tasks, [["t1", "t2"], ["t3"]], {
    agent,
    signal: controller.signal,
  });
  // t3 and its grandchild run.
  await eventually(() => livePids(waveTwoPids).length === 2);
  controller.abort();
  const { result } = await running;

  test("answers stage aborted with the workers that ran", () => {
    assert.equal(result.stage, "aborted");
    assert.deepEqual(
      result.workers.map((worker) => [worker.taskId, worker.succeeded, worker.cancelled]),
      [
        ["t1", true, false],
        ["t2", true, false],
        ["t3", false, true],
      ],
    );
    matchesGolden("cancelled.json", result, repo);
  });

  test("leaves no worktree, no branch, no merge and no agent process", async () => {
    assert.deepEqual(worktreeFolders(repo), []);
    assert.deepEqual(taskBranches(repo), []);
    assert.equal(git(repo, "rev-parse", "main"), before);
    assert.deepEqual(mergeSubjects(repo), []);
    const alive = () => [...livePids(pidFile), ...livePids(waveTwoPids)];
    assert.ok(await eventually(() => alive().length === 0), `alive: ${alive()}`);
  });
});

test("a signal raised before the run answers the cancelled-before-work form and touches nothing", async () => {
  const repo = makeRepo();
  const agent = fakeAgent();
  const { result } = await runBatch(repo, [writer("t1"), writer("t2")], [["t1", "t2"]], {
    agent,
    signal: AbortSignal.abort(),
  });
  assert.equal(
    JSON.stringify(result),
    '{"ok":false,"stage":"aborted","cancelled":true,"workers":[],"merged":[],"conflicted":[],"failed":[],"noop":[]}',
  );
  assert.deepEqual(fakeLog(agent), []);
  assert.deepEqual(worktreeFolders(repo), []);
});

test("a failed creation of the third worktree removes the first two with their branches", async () => {
  const repo = makeRepo();
  git(repo, "branch", "ruvo-roruvo/goal-g1/task-t3");
  const { result } = await runBatch(
    repo,
    [writer("t1"), writer("t2"), writer("t3")],
    [["t1", "t2"], ["t3"]],
  );
  assert.equal(result.stage, "create");
  assert.deepEqual(result.workers, []);
  matchesGolden("create.json", result, repo);
  assert.deepEqual(worktreeFolders(repo), []);
  assert.deepEqual(taskBranches(repo), ["ruvo-roruvo/goal-g1/task-t3"]);
  assert.deepEqual(mergeSubjects(repo), []);
});

describe("the entry", () => {
  const options = { binary: "ruvo", repoRoot: "/tmp" };
  const cases = [
    [undefined, options, "runParallelIntegration exige um plano mode='parallel-worktrees'."],
    [{ waves: [] }, options, "runParallelIntegration exige um plano mode='parallel-worktrees'."],
    [
      { mode: "sequential" },
      options,
      "runParallelIntegration exige um plano mode='parallel-worktrees'.",
    ],
    [plainPlan([], []), { repoRoot: "/tmp" }, "binário Ruvo não informado."],
    [plainPlan([], []), { binary: "ruvo", repoRoot: "" }, "repoRoot não informado."],
  ];
  for (const [plan, given, message] of cases) {
    test(`refuses: ${message} (${JSON.stringify(plan)?.slice(0, 40)})`, async () => {
      await assert.rejects(integrator.runParallelIntegration(plan, given), { message });
    });
  }

  test("waves default to one wave of every task; ids naming no task are passed over", async () => {
    const repo = makeRepo();
    const agent = fakeAgent();
    const tasks = [writer("t1"), writer("t2")];
    const plan = { ...plainPlan(tasks, []), waves: undefined };
    const result = await integrator.runParallelIntegration(plan, { binary: agent, repoRoot: repo });
    assert.equal(result.ok, true);
    assert.equal(fakeLog(agent).length, 2);
    const unknown = await runBatch(makeRepo(), tasks, [["t9", "t1"], ["t2"]]);
    assert.deepEqual(
      unknown.result.workers.map((worker) => worker.taskId),
      ["t1", "t2"],
    );
  });
});
