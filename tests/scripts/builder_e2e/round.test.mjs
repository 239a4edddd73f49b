// Whole Builder rounds through velmo-dispatch: the application's command table and runner, the
// pinned Node.js 22 running the embedded host, the fake agent as workers and real repositories.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, readFileSync, symlinkSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import {
  describeLivePids,
  eventually,
  livePids,
  mergeSubjects,
  worktreeOf,
} from "../integration/batch.mjs";
import { startDispatch } from "../support/dispatch.mjs";
import { installFakeRuvo, readFakeRuvoLog } from "../support/fakeRuvo.mjs";
import { dataFolder, tempDir } from "../support/folders.mjs";
import { groupMembers, SPAWNER_FILES } from "../support/processes.mjs";
import { git, makeRepo } from "../support/repo.mjs";

const APP_FOLDER = "app.velmo.desktop";
let nextRequestedAt = 1_700_000_000_000;

const fakeAgent = (print = {}) => installFakeRuvo(tempDir("velmo-fake-"), { print });
const writer = (id, extra = {}) => ({
  id,
  objective: `Faça a tarefa ${id}.`,
  outputMode: "changes",
  skills: [],
  ...extra,
});
const reviewer = (id, role) => ({
  id,
  objective: `Revise como ${role}.`,
  outputMode: "analysis",
  role,
  skills: [],
  dependsOn: ["t1", "t2"],
});

function roundRequest(repo, binary, tasks, waves, extra = {}) {
  return {
    goalId: "g1",
    requestedAt: nextRequestedAt++,
    cwd: repo,
    binary,
    tasks,
    taskIds: tasks.map((task) => task.id),
    waves,
    builderMode: false,
    validators: [],
    goalContext: null,
    ...extra,
  };
}
const twoWriters = (repo, binary) =>
  roundRequest(repo, binary, [writer("t1"), writer("t2")], [["t1", "t2"]]);

// The round's files in the data folder of one velmo-dispatch.
function roundFiles(data, request) {
  const id = createHash("sha256").update(`${request.goalId}:${request.requestedAt}`).digest("hex");
  const folder = path.join(data.XDG_DATA_HOME, APP_FOLDER, "parallel-host");
  return {
    receipt: path.join(folder, `${id}.result.json`),
    marker: path.join(folder, `${id}.cancel`),
  };
}
const readReceipt = (data, request) =>
  JSON.parse(readFileSync(roundFiles(data, request).receipt, "utf8"));

const identity = (request) => ({ goalId: request.goalId, requestedAt: request.requestedAt });
const branches = (repo) =>
  git(repo, "branch", "--format=%(refname:short)").split("\n").filter(Boolean);
const worktrees = (repo) =>
  git(repo, "worktree", "list", "--porcelain")
    .split("\n")
    .filter((line) => line.startsWith("worktree "));
const printCalls = (agent) => readFakeRuvoLog(agent).filter((entry) => entry.args[0] === "-p");

// Every object in `value` has its keys in ascending order.
function keysSorted(value) {
  if (Array.isArray(value)) return value.every(keysSorted);
  if (value === null || typeof value !== "object") return true;
  const keys = Object.keys(value);
  return (
    keys.every((key, i) => i === 0 || keys[i - 1] < key) &&
    keys.every((key) => keysSorted(value[key]))
  );
}

// Once `count` pids are listed, each is seen running (livePids notes who it is then).
const started = (file, count) =>
  eventually(
    () =>
      existsSync(file) &&
      readFileSync(file, "utf8").split("\n").filter(Boolean).length >= count &&
      livePids(file).length >= count,
  );
const worktreeOfTask = (repo, task) => worktreeOf(repo, "g1", task);

test("the pinned Node.js 22 is first on PATH", () => assert.match(process.version, /^v22\./));

describe("a round of two independent writers", async () => {
  const data = dataFolder();
  const dispatch = startDispatch(data);
  const repo = makeRepo();
  // Each worker waits for the other's marker: only workers that run side by side both meet.
  const agent = fakeAgent({ default: { barrier: { dir: tempDir(), count: 2 } } });
  const request = twoWriters(repo, agent);
  const answer = await dispatch.call("run_parallel_builder_batch", { request });
  const calls = printCalls(agent);
  const again = await dispatch.call("run_parallel_builder_batch", { request });
  const receipt = await dispatch.call("get_parallel_builder_batch_receipt", identity(request));
  await dispatch.end();

  test("runs the two workers at the same time in two worktrees", () => {
    assert.equal(answer.ok, true, answer.error);
    const [a, b] = calls;
    assert.deepEqual([a.barrierMet, b.barrierMet], [true, true], JSON.stringify(calls));
    assert.deepEqual([a.cwd, b.cwd].sort(), [
      worktreeOfTask(repo, "t1"),
      worktreeOfTask(repo, "t2"),
    ]);
  });

  test("merges both into main and leaves no worktree or branch", () => {
    assert.equal(answer.value.stage, "done");
    assert.equal(answer.value.ok, true);
    assert.deepEqual(mergeSubjects(repo), [
      "ruvo-studio: integrar ruvo-roruvo/goal-g1/task-t2",
      "ruvo-studio: integrar ruvo-roruvo/goal-g1/task-t1",
    ]);
    assert.deepEqual(branches(repo), ["main"]);
    assert.equal(worktrees(repo).length, 1);
  });

  test("answers with sorted keys, stores the same result as complete and removes the marker", () => {
    assert.ok(keysSorted(answer.value));
    const stored = readReceipt(data, request);
    assert.equal(stored.status, "complete");
    assert.deepEqual(stored.result, answer.value);
    assert.equal(existsSync(roundFiles(data, request).marker), false);
  });

  test("answers the stored result again without running a worker", () => {
    assert.deepEqual(again, { ...answer, id: again.id });
    assert.equal(printCalls(agent).length, calls.length);
    assert.deepEqual(receipt.value, { result: answer.value, status: "complete" });
  });
});

test("a Builder round: main fast-forwarded to the reviewed candidate", async () => {
  const data = dataFolder();
  const dispatch = startDispatch(data);
  const repo = makeRepo();
  const tasks = [
    writer("t1"),
    writer("t2", { dependsOn: ["t1"] }),
    reviewer("t3", "review"),
    reviewer("t4", "testing"),
  ];
  const request = roundRequest(repo, fakeAgent(), tasks, [["t1"], ["t2"], ["t3", "t4"]], {
    builderMode: true,
  });
  const answer = await dispatch.call("run_parallel_builder_batch", { request });
  await dispatch.end();
  assert.equal(answer.ok, true, answer.error);
  const result = answer.value;
  assert.equal(result.stage, "done", JSON.stringify(result));
  assert.equal(result.builderGate, "review-passed");
  assert.equal(result.promotedCommit, result.candidateCommit);
  assert.equal(git(repo, "rev-parse", "main"), result.candidateCommit);
  assert.deepEqual(mergeSubjects(repo), []);
  assert.deepEqual(
    result.gateReviewers.map((entry) => [entry.taskId, entry.verdict, entry.valid]),
    [
      ["t3", "PASS", true],
      ["t4", "PASS", true],
    ],
  );
  assert.deepEqual(branches(repo), ["main"]);
  assert.deepEqual(readReceipt(data, request).result, result);
});

describe("cancelling a round while its workers sleep", async () => {
  const data = dataFolder();
  const dispatch = startDispatch(data);
  const repo = makeRepo();
  const pids = path.join(tempDir(), "workers.pid");
  const request = twoWriters(repo, fakeAgent({ default: { delayMs: 120_000, pidFile: pids } }));
  const before = dispatch.lines.length;
  // Lines written together: the round, a receipt query, an unknown command, a line that is not
  // JSON and one without an id. All but the round answer while it runs.
  dispatch.send(
    [
      JSON.stringify({ id: "round", cmd: "run_parallel_builder_batch", args: { request } }),
      JSON.stringify({
        id: "other",
        cmd: "get_parallel_builder_batch_receipt",
        args: { goalId: "g9", requestedAt: 7 },
      }),
      JSON.stringify({ id: 3, cmd: "no_such_command", args: {} }),
      "{not json",
      JSON.stringify({ cmd: "get_parallel_builder_batch_receipt", args: {} }),
      "",
    ].join("\n"),
  );
  const workersStarted = await started(pids, 2);
  const cancel = await dispatch.call("cancel_parallel_builder_batch", identity(request));
  await eventually(() => dispatch.lines.some((line) => line.startsWith('{"id":"round"')));
  const answers = dispatch.lines.slice(before);
  await dispatch.end();
  const round = JSON.parse(answers.find((line) => line.startsWith('{"id":"round"')));

  test("the other lines answer first, each once, byte for byte as the in-process dispatch does", () => {
    assert.ok(workersStarted);
    assert.equal(
      answers.at(-1),
      answers.find((line) => line.startsWith('{"id":"round"')),
    );
    const early = answers.slice(0, -1);
    assert.ok(
      early.includes('{"id":"other","ok":true,"value":{"status":"missing"}}'),
      early.join("\n"),
    );
    assert.ok(early.includes('{"id":3,"ok":false,"error":"Command no_such_command not found"}'));
    assert.ok(early.includes('{"id":null,"ok":false,"error":"the request has no id"}'));
    const parseError = early
      .map((line) => JSON.parse(line))
      .filter((line) => line.id === null && line.error !== "the request has no id");
    assert.equal(parseError.length, 1);
    assert.equal(parseError[0].ok, false);
    assert.equal(JSON.stringify(cancel), `{"id":${cancel.id},"ok":true,"value":null}`);
  });

  test("the round answers aborted and cancelled, and its receipt holds that result", () => {
    assert.equal(round.ok, true);
    assert.equal(round.value.stage, "aborted");
    assert.equal(round.value.cancelled, true);
    const stored = readReceipt(data, request);
    assert.equal(stored.status, "complete");
    assert.deepEqual(stored.result, round.value);
  });

  test("no worktree, branch or worker process remains", () => {
    assert.deepEqual(branches(repo), ["main"]);
    assert.equal(worktrees(repo).length, 1);
    assert.deepEqual(livePids(pids), []);
  });
});

test("end of input during a round: the close path cancels it and the repository is as before", async () => {
  const data = dataFolder();
  const dispatch = startDispatch(data);
  const repo = makeRepo();
  const head = git(repo, "rev-parse", "HEAD");
  const pids = path.join(tempDir(), "workers.pid");
  const request = twoWriters(repo, fakeAgent({ default: { delayMs: 120_000, pidFile: pids } }));
  dispatch.call("run_parallel_builder_batch", { request });
  assert.ok(await started(pids, 2));
  assert.equal(await dispatch.end(), 0);

  const stored = readReceipt(data, request);
  assert.equal(stored.status, "complete");
  assert.equal(stored.result.stage, "aborted");
  assert.equal(stored.result.cancelled, true);
  assert.deepEqual(livePids(pids), []);
  assert.equal(git(repo, "rev-parse", "HEAD"), head);
  assert.deepEqual(branches(repo), ["main"]);
  assert.equal(worktrees(repo).length, 1);
  assert.equal(git(repo, "status", "--porcelain", "--untracked-files=all"), "");
});

test("the application killed during a round: no worker outlives its host and nothing is merged", async () => {
  const data = dataFolder();
  const dispatch = startDispatch(data);
  const repo = makeRepo();
  const head = git(repo, "rev-parse", "HEAD");
  const pids = path.join(tempDir(), "workers.pid");
  // Each worker leaves a grandchild in its process group.
  const agent = fakeAgent({ default: { delayMs: 120_000, pidFile: pids, spawn: "group" } });
  dispatch.call("run_parallel_builder_batch", { request: twoWriters(repo, agent) });
  try {
    assert.ok(await started(pids, 4));
    await dispatch.kill();
    assert.ok(
      await eventually(() => livePids(pids).length === 0),
      `alive: ${describeLivePids(pids)}`,
    );
    assert.equal(git(repo, "rev-parse", "main"), head);
    assert.deepEqual(mergeSubjects(repo), []);
  } finally {
    for (const pid of livePids(pids)) {
      try {
        process.kill(Number(pid), "SIGKILL");
      } catch {
        // already ended
      }
    }
  }
});

test("the application killed during the post-merge validators: no validator outlives its host", async () => {
  const data = dataFolder();
  const dispatch = startDispatch(data);
  // The validator leaves a grandchild in its process group, and both wait forever.
  const repo = makeRepo({ files: { "README.md": "repo\n", ...SPAWNER_FILES } });
  const request = roundRequest(repo, fakeAgent(), [writer("t1"), writer("t2")], [["t1", "t2"]], {
    validators: ["node spawner.mjs"],
  });
  dispatch.call("run_parallel_builder_batch", { request });
  const pidsFile = path.join(repo, "pids.json");
  /** @type {{ leader: number, child: number } | null} */
  let pids = null;
  try {
    assert.ok(await eventually(() => existsSync(pidsFile)), "the validator to start");
    pids = JSON.parse(readFileSync(pidsFile, "utf8"));
    assert.deepEqual(groupMembers(pids.leader).sort(), [pids.leader, pids.child].sort());
    await dispatch.kill();
    assert.ok(
      await eventually(() => groupMembers(pids.leader).length === 0),
      `alive: ${groupMembers(pids.leader)}`,
    );
  } finally {
    if (pids !== null) {
      try {
        process.kill(-pids.leader, "SIGKILL");
      } catch {
        // already ended
      }
    }
  }
});

test("a linked project folder and a binary that cannot run: the canonical folder and the resolved agent", async () => {
  const repo = makeRepo();
  const link = path.join(tempDir("velmo-links-"), "project");
  symlinkSync(repo, link);
  const agent = fakeAgent();
  const data = dataFolder();
  const dispatch = startDispatch({ ...data, RUVO_BINARY: agent });
  const request = twoWriters(link, path.join(tempDir(), "missing-ruvo"));
  const answer = await dispatch.call("run_parallel_builder_batch", { request });
  await dispatch.end();
  assert.equal(answer.ok, true, answer.error);
  assert.equal(answer.value.stage, "done", JSON.stringify(answer.value));
  // The host itself ran in the canonical folder (its `config path` call), the workers in
  // worktrees of the canonical repository, all with the resolved agent.
  const configCall = readFakeRuvoLog(agent).find((entry) => entry.args[0] === "config");
  assert.equal(configCall.cwd, repo);
  const calls = printCalls(agent);
  assert.deepEqual(calls.map((call) => call.cwd).sort(), [
    worktreeOfTask(repo, "t1"),
    worktreeOfTask(repo, "t2"),
  ]);
  assert.equal(mergeSubjects(repo).length, 2);
});
