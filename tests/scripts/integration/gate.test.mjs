// Builder batches: chained writers, read-only reviewers judging the last writer's commit, the
// validators on that commit, the single fast-forward of the target and the correction rounds.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, symlinkSync, truncateSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { tempDir } from "../support/folders.mjs";
import { git, makeRepo } from "../support/repo.mjs";
import {
  defaultRoutes,
  eventually,
  fakeAgent,
  integrator,
  matchesGolden,
  mergeSubjects,
  plainPlan,
  taskBranches,
  worktreeFolders,
  worktreeOf,
  writer,
} from "./batch.mjs";

const reviewer = (id, role, dependsOn) => ({
  id,
  objective: `Revise ${id}.`,
  outputMode: "analysis",
  role,
  dependsOn,
});

// Writer t1 → writer t2 → reviewers t3 (review) and t4 (testing); `ids` renames them for a
// correction round.
function team(ids = ["t1", "t2", "t3", "t4"]) {
  const [first, second, review, testing] = ids;
  return {
    tasks: [
      writer(first),
      writer(second, { dependsOn: [first] }),
      reviewer(review, "review", [first, second]),
      reviewer(testing, "testing", [first, second]),
    ],
    waves: [[first], [second], [review, testing]],
  };
}

const builderPlan = (tasks, waves, { goalId = "g1", resume = null } = {}) => ({
  ...plainPlan(tasks, waves, goalId),
  builderResume: resume,
  integration: { builderReviewGate: true },
});

async function runBuilder(
  repo,
  { agent = fakeAgent(), ids, resume, goalId, validators = [], signal, tasks, waves } = {},
) {
  const batch = tasks ? { tasks, waves } : team(ids);
  return integrator.runParallelIntegration(
    builderPlan(batch.tasks, batch.waves, { goalId, resume }),
    {
      binary: agent,
      repoRoot: repo,
      workerRoutes: defaultRoutes(batch.tasks),
      validators,
      signal,
    },
  );
}

const head = (repo) => git(repo, "rev-parse", "main");

describe("a passing Builder batch", () => {
  test("reviewers pass the exact candidate: main fast-forwarded to it, no merge commit, nothing left", async () => {
    const repo = makeRepo();
    const base = head(repo);
    const result = await runBuilder(repo);
    assert.equal(result.ok, true);
    assert.equal(result.builderGate, "review-passed");
    assert.equal(result.targetBaseCommit, base);
    assert.equal(result.promotedCommit, result.candidateCommit);
    assert.equal(head(repo), result.candidateCommit);
    assert.equal(git(repo, "rev-parse", "main~2"), base);
    assert.deepEqual(mergeSubjects(repo), []);
    assert.deepEqual(result.merged, [
      { taskId: "t1", mergeCommit: result.candidateCommit },
      { taskId: "t2", mergeCommit: result.candidateCommit },
    ]);
    assert.deepEqual(
      result.gateReviewers.map((receipt) => [
        receipt.taskId,
        receipt.verdict,
        receipt.evidenceCommit,
        receipt.valid,
      ]),
      [
        ["t3", "PASS", result.candidateCommit, true],
        ["t4", "PASS", result.candidateCommit, true],
      ],
    );
    assert.deepEqual(result.gateReviewers[0].evidence, [
      { path: "README.md", line: 1, description: "conferido" },
    ]);
    assert.deepEqual(worktreeFolders(repo), []);
    assert.deepEqual(taskBranches(repo), []);
    matchesGolden("builder-done.json", result, repo);
  });
});

describe("the review decision", () => {
  const rows = [
    ["a reviewer citing another commit", { t3: { evidence: "other" } }, "missing-review-verdict"],
    ["PASS without evidence", { t3: { evidence: "none" } }, "missing-review-verdict"],
    ["PASS with CHANGES", { t4: { verdict: "CHANGES" } }, "changes-required"],
    ["CHANGES with BLOCKED", { t3: { verdict: "CHANGES" }, t4: { verdict: "BLOCKED" } }, "blocked"],
    [
      "valid evidence beside a line past the end",
      { t4: { evidenceLine: "README.md:1 — ok\nEVIDÊNCIA: README.md:2 — fim" } },
      "missing-review-verdict",
    ],
  ];
  for (const [name, tasks, gate] of rows) {
    test(`${name}: ${gate}, main untouched, writers kept for recovery`, async () => {
      const repo = makeRepo();
      const base = head(repo);
      const result = await runBuilder(repo, { agent: fakeAgent({ tasks }) });
      assert.equal(result.ok, false);
      assert.equal(result.stage, "review-gate");
      assert.equal(result.builderGate, gate);
      assert.equal("message" in result, false);
      assert.equal(head(repo), base);
      assert.deepEqual(
        result.recovery.map((entry) => [entry.taskId, entry.commit !== null, entry.clean]),
        [
          ["t1", true, true],
          ["t2", true, true],
        ],
      );
      assert.equal(result.recovery[1].commit, result.candidateCommit);
      assert.deepEqual(worktreeFolders(repo), [
        worktreeOf(repo, "g1", "t1"),
        worktreeOf(repo, "g1", "t2"),
      ]);
      assert.deepEqual(taskBranches(repo).sort(), [
        "ruvo-roruvo/goal-g1/task-t1",
        "ruvo-roruvo/goal-g1/task-t2",
      ]);
    });
  }

  test("replies read with letter case ignored, either spelling, first verdict and commit, eight evidence lines", () => {
    const folder = tempDir("velmo-evidence-");
    writeFileSync(
      path.join(folder, "a.txt"),
      Array.from({ length: 9 }, (_, i) => `linha ${i + 1}`).join("\n"),
    );
    const sha = "a".repeat(40);
    const lines = Array.from(
      { length: 9 },
      (_, i) => `  evidencia : a.txt:${i + 1} - ${"d".repeat(i === 0 ? 300 : 3)}  `,
    );
    const reply = [
      `ok resultado_builder: pass e depois RESULTADO_BUILDER: BLOCKED`,
      `Evidência: SHA256:=${sha}`,
      `EVIDÊNCIA: SHA256=${"b".repeat(40)}`,
      ...lines,
    ].join("\r\n");
    const tasks = [writer("w"), reviewer("r", "security", ["w"])];
    const decision = integrator.builderReviewDecision(
      tasks,
      [{ taskId: "r", assistantReply: reply, succeeded: true }],
      sha.toUpperCase(),
      folder,
    );
    const [receipt] = decision.reviewers;
    assert.equal(decision.gate, "review-passed");
    assert.equal(receipt.verdict, "PASS");
    assert.equal(receipt.evidenceCommit, sha);
    assert.equal(receipt.evidence.length, 8);
    assert.equal(receipt.evidence[0].description, "d".repeat(240));
    assert.equal(receipt.valid, true);
    // A verdict glued to a word is no verdict; no reviewer or no candidate is no decision.
    const glued = integrator.builderReviewDecision(
      tasks,
      [
        {
          taskId: "r",
          assistantReply: `xRESULTADO_BUILDER: PASS\nEVIDENCIA: SHA256=${sha}\nEVIDENCIA: a.txt:1 - x`,
          succeeded: true,
        },
      ],
      sha,
      folder,
    );
    assert.equal(glued.reviewers[0].verdict, null);
    assert.equal(glued.gate, "missing-review-verdict");
    assert.deepEqual(integrator.builderReviewDecision([writer("w")], [], sha, folder), {
      gate: "missing-review-verdict",
      reviewers: [],
    });
    assert.deepEqual(integrator.builderReviewDecision(tasks, [], "", folder), {
      gate: "missing-review-verdict",
      reviewers: [],
    });
  });

  test("evidence paths: each bad entry is not verified and makes the receipt invalid beside a good one", () => {
    const root = tempDir("velmo-evidence-");
    const folder = path.join(root, "wt");
    mkdirSync(path.join(folder, "src"), { recursive: true });
    writeFileSync(path.join(folder, "src", "ok.txt"), "primeira\n   \nterceira\r\n");
    writeFileSync(path.join(root, "secret.txt"), "fora\n");
    symlinkSync(path.join(root, "secret.txt"), path.join(folder, "link.txt"));
    symlinkSync("src/ok.txt", path.join(folder, "inner.txt"));
    const sha = "c".repeat(64);
    const verify = (cited) => integrator.verifyBuilderEvidencePath(folder, cited.path, cited.line);
    assert.equal(verify({ path: "src/ok.txt", line: 3 }), true);
    assert.equal(verify({ path: "inner.txt", line: 1 }), true);
    const bad = [
      "src/../src/ok.txt:1",
      "src\\ok.txt:1",
      `${folder}/src/ok.txt:1`,
      "link.txt:1",
      "src/ok.txt:0",
      "src/ok.txt:2",
      "src/ok.txt:4",
      "src//ok.txt:1",
      "./src/ok.txt:1",
      "src:1",
      "missing.txt:1",
    ];
    for (const entry of bad) {
      const reply = `RESULTADO_BUILDER: PASS\nEVIDÊNCIA: SHA256=${sha}\nEVIDÊNCIA: src/ok.txt:1 — boa\nEVIDÊNCIA: ${entry} — ruim`;
      const decision = integrator.builderReviewDecision(
        [writer("w"), reviewer("r", "review", ["w"])],
        [{ taskId: "r", assistantReply: reply, succeeded: true }],
        sha,
        folder,
      );
      const [receipt] = decision.reviewers;
      assert.deepEqual(
        receipt.evidence,
        [{ path: "src/ok.txt", line: 1, description: "boa" }],
        entry,
      );
      assert.equal(receipt.valid, false, entry);
      assert.equal(decision.gate, "missing-review-verdict", entry);
    }
  });

  test("a cited line before a 2 GB sparse tail verifies without loading the file", () => {
    const folder = tempDir("velmo-evidence-");
    const file = path.join(folder, "big.txt");
    writeFileSync(file, "um\ndois\ntres\n");
    truncateSync(file, 2 * 1024 ** 3);
    assert.equal(integrator.verifyBuilderEvidencePath(folder, "big.txt", 3), true);
    assert.ok(process.memoryUsage().rss < 200 * 1024 * 1024);
  });
});

describe("gates that block", () => {
  test("a reviewer that edits a file: integrity block, its worktree kept, the intact reviewer's removed", async () => {
    const repo = makeRepo();
    const base = head(repo);
    const result = await runBuilder(repo, {
      agent: fakeAgent({ tasks: { t3: { uncommitted: { "README.md": "mudado\n" } } } }),
    });
    assert.equal(result.builderGate, "blocked");
    assert.equal(
      result.message,
      "A tarefa de análise t3 alterou seu worktree ou não revisou o SHA candidato exato.",
    );
    assert.equal(result.gateReviewers[0].integrityError, result.message);
    assert.equal(result.gateReviewers[0].valid, false);
    assert.equal(head(repo), base);
    assert.deepEqual(
      worktreeFolders(repo).sort(),
      ["t1", "t2", "t3"].map((id) => worktreeOf(repo, "g1", id)),
    );
    assert.equal(taskBranches(repo).includes("ruvo-roruvo/goal-g1/task-t4"), false);
    matchesGolden("builder-gate.json", result, repo);
  });

  test("writers that commit nothing: the candidate is no clean, identifiable commit", async () => {
    const repo = makeRepo();
    const result = await runBuilder(repo, {
      agent: fakeAgent({ defaults: { commit: false, files: {} } }),
    });
    assert.equal(result.builderGate, "blocked");
    assert.equal(
      result.message,
      "O candidato não é um commit limpo e identificável; preservei as branches para recuperação.",
    );
    assert.equal(result.candidateCommit, result.targetBaseCommit);
  });

  test("a writer that fails: no candidate, reviewers skipped, its reply as the reason", async () => {
    const repo = makeRepo();
    const result = await runBuilder(repo, {
      agent: fakeAgent({ tasks: { t2: { exitCode: 3, reply: "Quebrou." } } }),
    });
    assert.equal(result.builderGate, "blocked");
    assert.equal(result.candidateCommit, null);
    assert.deepEqual(result.failed, [
      { taskId: "t2", exitCode: 3, timedOut: false, reason: "Quebrou." },
    ]);
    assert.deepEqual(
      result.skipped.map((entry) => entry.taskId),
      ["t3", "t4"],
    );
    assert.deepEqual(result.gateReviewers, []);
  });

  const scripts = {
    "README.md": "repo\n",
    "touch.mjs": 'import { writeFileSync } from "node:fs";\nwriteFileSync("made.txt", "x");\n',
    "fail.mjs": "process.exit(1);\n",
  };
  test("validators that pass but leave a file: validation block, main unchanged", async () => {
    const repo = makeRepo({ files: scripts });
    const base = head(repo);
    const result = await runBuilder(repo, { validators: ["node touch.mjs"] });
    assert.equal(result.builderGate, "blocked");
    assert.equal(
      result.message,
      "A validação alterou o worktree após a revisão; o SHA aprovado não foi promovido.",
    );
    assert.equal(result.combinedValidation.status, "passed");
    assert.equal(result.combinedValidation.cwd, worktreeOf(repo, "g1", "t2"));
    assert.equal(head(repo), base);
  });

  test("validators that fail on the candidate: changes required with the candidate text", async () => {
    const repo = makeRepo({ files: scripts });
    const base = head(repo);
    const result = await runBuilder(repo, { validators: ["node fail.mjs"] });
    assert.equal(result.builderGate, "changes-required");
    assert.equal(
      result.combinedValidation.error,
      "Validação da branch candidata falhou; o workspace não foi alterado.",
    );
    assert.equal(result.combinedValidation.candidateCommit, result.candidateCommit);
    assert.equal(head(repo), base);
  });

  test("validators that cannot start: the failed form, changes required", async () => {
    const repo = makeRepo();
    const result = await runBuilder(repo, { validators: ["rm -rf /"] });
    assert.equal(result.builderGate, "changes-required");
    assert.deepEqual(Object.keys(result.combinedValidation), [
      "status",
      "cwd",
      "candidateCommit",
      "startedAt",
      "finishedAt",
      "results",
      "passed",
      "error",
    ]);
  });

  test("a cancellation during the candidate's validators: changes required, still at the review gate", async () => {
    const repo = makeRepo({
      files: {
        "README.md": "repo\n",
        "slow.mjs":
          'import { writeFileSync } from "node:fs";\nwriteFileSync(process.argv[2], "1");\nsetTimeout(() => {}, 60_000);\n',
      },
    });
    const base = head(repo);
    const marker = path.join(tempDir(), "started");
    const controller = new AbortController();
    const running = runBuilder(repo, {
      validators: [`node slow.mjs ${marker}`],
      signal: controller.signal,
    });
    assert.ok(await eventually(() => existsSync(marker)));
    controller.abort();
    const result = await running;
    assert.equal(result.stage, "review-gate");
    assert.equal("cancelled" in result, false);
    assert.equal(result.builderGate, "changes-required");
    assert.equal(
      result.combinedValidation.error,
      "Validação da branch candidata interrompida; o workspace não foi alterado.",
    );
    assert.equal(head(repo), base);
  });

  test("a user commit on main during the batch: the promotion refuses, the target keeps the user's commit", async () => {
    const repo = makeRepo();
    const result = await runBuilder(repo, {
      agent: fakeAgent({ tasks: { t1: { targetCommit: { path: repo } } } }),
    });
    assert.equal(result.builderGate, "blocked");
    assert.equal(
      result.message,
      "O branch alvo mudou durante revisão/validação; o candidato precisa ser revisado sobre a base atual.",
    );
    assert.equal(git(repo, "log", "-1", "--format=%s", "main"), "target change by t1");
  });
});

describe("correction rounds", () => {
  const checkpoint = (result) => ({
    candidateCommit: result.candidateCommit.toUpperCase(),
    targetBaseCommit: result.targetBaseCommit,
    recoveryBranches: result.recovery.map((entry) => entry.branch),
  });

  test("a CHANGES round, then a round from its candidate that passes", async () => {
    const repo = makeRepo();
    const first = await runBuilder(repo, {
      agent: fakeAgent({ tasks: { t3: { verdict: "CHANGES" } } }),
    });
    assert.equal(first.builderGate, "changes-required");
    const second = await runBuilder(repo, {
      ids: ["t5", "t6", "t7", "t8"],
      resume: checkpoint(first),
    });
    assert.equal(second.builderGate, "review-passed");
    assert.equal(second.targetBaseCommit, first.targetBaseCommit);
    assert.equal(git(repo, "rev-parse", "main~2"), first.candidateCommit);
    assert.deepEqual(worktreeFolders(repo), []);
    assert.deepEqual(taskBranches(repo).sort(), [
      "ruvo-roruvo/goal-g1/task-t1",
      "ruvo-roruvo/goal-g1/task-t2",
    ]);
  });

  test("a checkpoint naming another goal's branch: refused before any worktree", async () => {
    const repo = makeRepo();
    const agent = fakeAgent();
    const resume = {
      candidateCommit: "a".repeat(40),
      targetBaseCommit: head(repo),
      recoveryBranches: ["ruvo-roruvo/goal-g2/task-t1"],
    };
    const result = await runBuilder(repo, { agent, resume });
    assert.equal(result.message, "Branches de recuperação não pertencem a este objetivo.");
    assert.deepEqual(worktreeFolders(repo), []);
    matchesGolden("builder-precheck.json", result, repo);
  });

  test("a previous worktree holding an untracked file: refused with nothing removed", async () => {
    const repo = makeRepo();
    const first = await runBuilder(repo, {
      agent: fakeAgent({ tasks: { t4: { verdict: "CHANGES" } } }),
    });
    writeFileSync(path.join(worktreeOf(repo, "g1", "t1"), "solto.txt"), "x");
    const second = await runBuilder(repo, {
      ids: ["t5", "t6", "t7", "t8"],
      resume: checkpoint(first),
    });
    assert.equal(second.builderGate, "blocked");
    assert.deepEqual(
      second.recovery,
      first.recovery.map((entry) => ({ branch: entry.branch })),
    );
    assert.deepEqual(worktreeFolders(repo), [
      worktreeOf(repo, "g1", "t1"),
      worktreeOf(repo, "g1", "t2"),
    ]);
    matchesGolden("builder-correction-refused.json", second, repo);
  });
});

describe("the contract and the checkpoint", () => {
  const w1 = writer("a");
  const w2 = writer("b", { dependsOn: ["a"] });
  const r = reviewer("c", "seo", ["a", "b"]);
  test("task graphs", () => {
    const rows = [
      [{}, "invalid-tasks"],
      [[w1, w2], "writer-and-reviewer-required"],
      [[r], "writer-and-reviewer-required"],
      [[w1, w2, { ...r, outputMode: "changes" }], "reviewer-must-be-read-only"],
      [[w1, writer("b"), r], "writers-must-be-chained"],
      [[w1, w2, reviewer("c", "seo", ["b"])], "reviewer-must-depend-on-all-writers"],
      [[w1, w2, r, reviewer("d", "research", [])], undefined],
    ];
    for (const [tasks, reason] of rows) {
      assert.deepEqual(
        integrator.validateBuilderTaskGraph(tasks),
        reason ? { ok: false, reason } : { ok: true },
      );
    }
  });

  test("a bad contract or a folder without git is refused before any worktree", async () => {
    const repo = makeRepo();
    const result = await runBuilder(repo, { tasks: [w1, w2], waves: [["a"], ["b"]] });
    assert.equal(result.builderGate, "blocked");
    assert.equal(result.message, "Contrato do Builder inválido: writer-and-reviewer-required.");
    assert.deepEqual(worktreeFolders(repo), []);
    const plain = await runBuilder(tempDir("velmo-nogit-"));
    assert.equal(
      plain.message,
      "A pasta não é um repositório Git; o Roruvo não inicializa Git automaticamente. Use execução sequencial.",
    );
  });

  test("checkpoints", () => {
    const branch = (task) => `ruvo-roruvo/goal-g1/task-${task}`;
    const good = {
      candidateCommit: "A".repeat(64),
      targetBaseCommit: "b".repeat(40),
      recoveryBranches: [branch("x")],
    };
    assert.equal(integrator.normalizeBuilderResume(null, "g1"), null);
    assert.equal(integrator.normalizeBuilderResume(undefined, "g1"), null);
    assert.deepEqual(integrator.normalizeBuilderResume(good, "g1"), {
      ...good,
      candidateCommit: "a".repeat(64),
    });
    const malformed = "Checkpoint de recuperação do Builder inválido.";
    const foreign = "Branches de recuperação não pertencem a este objetivo.";
    const rows = [
      [{ ...good, candidateCommit: "a".repeat(39) }, malformed],
      [{ ...good, targetBaseCommit: "b".repeat(65) }, malformed],
      [{ ...good, recoveryBranches: [] }, malformed],
      [{ ...good, recoveryBranches: ["a", "b", "c", "d", "e", "f", "g"].map(branch) }, malformed],
      ["texto", malformed],
      [{ ...good, recoveryBranches: [branch("x"), branch("x")] }, foreign],
      [{ ...good, recoveryBranches: ["ruvo-roruvo/goal-g2/task-x"] }, foreign],
      [{ ...good, recoveryBranches: [7] }, foreign],
    ];
    for (const [value, message] of rows)
      assert.throws(() => integrator.normalizeBuilderResume(value, "g1"), { message });
  });
});
