// Plain batches whose writers bring nothing, fail or conflict, and the validators after the
// merges: what is reported, and what stays in the repository.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { tempDir } from "../support/folders.mjs";
import { git, makeRepo } from "../support/repo.mjs";
import {
  eventually,
  fakeAgent,
  fakeLog,
  mergeSubjects,
  runBatch,
  taskBranches,
  worktreeFolders,
  worktreeOf,
  writer,
} from "./batch.mjs";

describe("writers that bring nothing or fail", () => {
  test("a noop writer: its reply in the reason, ok false, worktree and branch gone, no validators", async () => {
    const repo = makeRepo();
    const agent = fakeAgent({
      tasks: { t1: { commit: false, files: {}, reply: "Nada a mudar." } },
    });
    const { result } = await runBatch(
      repo,
      [writer("t1"), writer("t2", { outputMode: "analysis" })],
      [["t1", "t2"]],
      {
        agent,
        validators: ["node --version"],
      },
    );
    assert.deepEqual(result.noop, [
      {
        taskId: "t1",
        reason:
          "A tarefa terminou sem alterar ou commitar nenhum arquivo. Resposta do worker: Nada a mudar.",
      },
    ]);
    assert.deepEqual(result.merged, []);
    assert.equal(result.ok, false);
    assert.equal("combinedValidation" in result, false);
    assert.deepEqual(mergeSubjects(repo), []);
    assert.deepEqual(worktreeFolders(repo), []);
    assert.deepEqual(taskBranches(repo), []);
  });

  test("a failed worker: its dependent skipped, and that one's dependent skipped naming it", async () => {
    const repo = makeRepo();
    const agent = fakeAgent({ tasks: { t1: { exitCode: 1, reply: "Não consegui." } } });
    const tasks = [
      writer("t1"),
      writer("t2", { dependsOn: ["t1"] }),
      writer("t3", { dependsOn: ["t2"] }),
    ];
    const { result } = await runBatch(repo, tasks, [["t1"], ["t2"], ["t3"]], { agent });
    assert.deepEqual(result.failed, [
      { taskId: "t1", exitCode: 1, timedOut: false, reason: "Não consegui." },
    ]);
    assert.deepEqual(result.skipped, [
      { taskId: "t2", blockedBy: "t1", reason: "Dependência t1 não concluiu com sucesso." },
      { taskId: "t3", blockedBy: "t2", reason: "Dependência t2 não concluiu com sucesso." },
    ]);
    assert.deepEqual(
      result.workers.map((worker) => worker.taskId),
      ["t1"],
    );
    assert.equal(fakeLog(agent).length, 1);
    assert.equal(result.ok, false);
    assert.deepEqual(mergeSubjects(repo), []);
    assert.deepEqual(taskBranches(repo), []);
  });

  test("failure reasons: stderr when there is no reply, else the exit code", async () => {
    const repo = makeRepo();
    const agent = fakeAgent({
      tasks: {
        t1: { reply: "", exitCode: 3, stderr: "falhou com Bearer abc.def\n" },
        t2: { reply: "", agentEnd: false },
      },
    });
    const { result } = await runBatch(repo, [writer("t1"), writer("t2")], [["t1", "t2"]], {
      agent,
    });
    assert.deepEqual(result.failed, [
      {
        taskId: "t1",
        exitCode: 3,
        timedOut: false,
        reason: "falhou com Bearer [segredo oculto]\n",
      },
      {
        taskId: "t2",
        exitCode: 0,
        timedOut: false,
        reason: "O processo Ruvo terminou com código 0.",
      },
    ]);
  });
});

describe("a leaf whose merge conflicts", async () => {
  const repo = makeRepo();
  const agent = fakeAgent({
    tasks: { t1: { files: { "shared.txt": "one\n" } }, t4: { files: { "shared.txt": "four\n" } } },
  });
  const tasks = [
    writer("t1"),
    writer("t2"),
    writer("t3", { dependsOn: ["t2"] }),
    writer("t4", { dependsOn: ["t3"] }),
  ];
  const before = git(repo, "rev-parse", "main");
  const { result } = await runBatch(repo, tasks, [["t1", "t2"], ["t3"], ["t4"]], {
    agent,
    validators: ["node --version"],
  });

  test("is listed as conflicted; the other leaf is merged and main is not left mid-merge", () => {
    assert.deepEqual(result.conflicted, [
      {
        taskId: "t4",
        branch: "ruvo-roruvo/goal-g1/task-t4",
        path: worktreeOf(repo, "g1", "t4"),
        reason: "conflict",
        message:
          "Conflito de merge; a integração foi abortada e o repositório voltou ao estado anterior. É necessária decisão humana.",
      },
    ]);
    assert.deepEqual(
      result.merged.map((entry) => entry.taskId),
      ["t1"],
    );
    assert.equal(git(repo, "rev-parse", "main^1"), before);
    assert.equal(existsSync(`${repo}/.git/MERGE_HEAD`), false);
    assert.equal(result.ok, false);
    assert.equal(result.combinedValidation.status, "passed");
  });

  test("keeps its worktree and those of its direct and indirect prerequisites only", () => {
    assert.deepEqual(
      worktreeFolders(repo).sort(),
      ["t2", "t3", "t4"].map((id) => worktreeOf(repo, "g1", id)),
    );
    assert.deepEqual(
      taskBranches(repo).sort(),
      ["t2", "t3", "t4"].map((id) => `ruvo-roruvo/goal-g1/task-${id}`),
    );
  });
});

test("a join task whose prerequisites do not combine is not run and keeps every worktree it needs", async () => {
  const repo = makeRepo();
  const agent = fakeAgent({
    tasks: { t1: { files: { "shared.txt": "one\n" } }, t2: { files: { "shared.txt": "two\n" } } },
  });
  const tasks = [writer("t1"), writer("t2"), writer("t3", { dependsOn: ["t1", "t2"] })];
  const { result } = await runBatch(repo, tasks, [["t1", "t2"], ["t3"]], { agent });
  assert.deepEqual(result.conflicted[0], {
    taskId: "t3",
    branch: "ruvo-roruvo/goal-g1/task-t3",
    path: worktreeOf(repo, "g1", "t3"),
    reason: "Não foi possível combinar as dependências t1, t2.",
    message:
      "Conflito ao incorporar t2: Conflito de merge; a integração foi abortada e o repositório voltou ao estado anterior. É necessária decisão humana.",
  });
  assert.deepEqual(
    result.workers.map((worker) => worker.taskId),
    ["t1", "t2"],
  );
  assert.equal(fakeLog(agent).length, 2);
  // Without a successful writer child both prerequisites are leaves: the first merges, the second conflicts on main.
  assert.deepEqual(
    result.merged.map((entry) => entry.taskId),
    ["t1"],
  );
  assert.deepEqual(
    result.conflicted.map((entry) => entry.taskId),
    ["t3", "t2"],
  );
  assert.deepEqual(
    worktreeFolders(repo).sort(),
    ["t1", "t2", "t3"].map((id) => worktreeOf(repo, "g1", id)),
  );
  assert.equal(result.ok, false);
});

test("merges without a git identity are refused and leave main and the worktrees as they were", async () => {
  const repo = makeRepo({ identity: false });
  const before = git(repo, "rev-parse", "main");
  const agent = fakeAgent({
    defaults: { identity: { name: "Agente", email: "agente@velmo.invalid" } },
  });
  const { result } = await runBatch(repo, [writer("t1"), writer("t2")], [["t1", "t2"]], { agent });
  assert.deepEqual(
    result.conflicted.map((entry) => [entry.taskId, entry.reason]),
    [
      ["t1", "merge-failed"],
      ["t2", "merge-failed"],
    ],
  );
  assert.deepEqual(result.merged, []);
  assert.equal(git(repo, "rev-parse", "main"), before);
  assert.equal(git(repo, "status", "--porcelain"), "");
  assert.deepEqual(
    worktreeFolders(repo).sort(),
    ["t1", "t2"].map((id) => worktreeOf(repo, "g1", id)),
  );
  assert.equal(result.ok, false);
});

test("failing validators after a merge: reported, merges kept, ok stays true", async () => {
  const repo = makeRepo({
    files: { "fail.mjs": "process.exit(3);\n" },
  });
  const { result } = await runBatch(repo, [writer("t1"), writer("t2")], [["t1", "t2"]], {
    validators: ["node fail.mjs", 7, "   "],
  });
  assert.equal(result.ok, true);
  assert.equal(mergeSubjects(repo).length, 2);
  const validation = result.combinedValidation;
  assert.deepEqual(Object.keys(validation), [
    "cwd",
    "startedAt",
    "finishedAt",
    "results",
    "aborted",
    "passed",
    "status",
    "error",
  ]);
  assert.equal(validation.cwd, repo);
  assert.equal(validation.status, "failed");
  assert.equal(validation.error, "Um ou mais validadores pós-integração falharam.");
  assert.equal(validation.results[0].exitCode, 3);
});

test("a cancellation during the validators interrupts them; the batch is still done with its merges", async () => {
  const repo = makeRepo({
    files: {
      "slow.mjs":
        'import { writeFileSync } from "node:fs";\nwriteFileSync(process.argv[2], "1");\nsetTimeout(() => {}, 60_000);\n',
    },
  });
  const marker = path.join(tempDir(), "started");
  const controller = new AbortController();
  const running = runBatch(repo, [writer("t1"), writer("t2")], [["t1", "t2"]], {
    validators: [`node slow.mjs ${marker}`],
    signal: controller.signal,
  });
  await eventually(() => existsSync(marker));
  controller.abort();
  const { result } = await running;
  assert.equal(result.stage, "done");
  assert.equal(result.ok, true);
  assert.equal(mergeSubjects(repo).length, 2);
  assert.equal(result.combinedValidation.aborted, true);
  assert.equal(result.combinedValidation.error, "Validação pós-integração interrompida.");
});

test("refused validator lines give the failed form with the cause", async () => {
  const repo = makeRepo();
  const { result } = await runBatch(repo, [writer("t1"), writer("t2")], [["t1", "t2"]], {
    validators: ["rm -rf /"],
  });
  const { startedAt, finishedAt, ...rest } = result.combinedValidation;
  assert.ok(Number.isInteger(startedAt) && finishedAt >= startedAt);
  assert.deepEqual(rest, {
    status: "failed",
    cwd: repo,
    results: [],
    passed: false,
    error:
      "Executável não permitido no verificador: rm. Permitidos: npm, pnpm, yarn, bun, node, cargo, go, pytest, vitest, tsc, dotnet.",
  });
  assert.deepEqual(Object.keys(result.combinedValidation), [
    "status",
    "cwd",
    "startedAt",
    "finishedAt",
    "results",
    "passed",
    "error",
  ]);
  assert.equal(result.ok, true);
});

test("a commit on main while the batch runs: the merges land on top of it", async () => {
  const repo = makeRepo();
  const agent = fakeAgent({ tasks: { t1: { targetCommit: { path: repo } } } });
  const { result } = await runBatch(repo, [writer("t1"), writer("t2")], [["t1", "t2"]], { agent });
  assert.equal(result.ok, true);
  assert.equal(git(repo, "show", "main:target-t1.txt"), "t1");
  assert.equal(mergeSubjects(repo).length, 2);
});
