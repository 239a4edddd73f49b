// @ts-check
// A goal's Builder rounds end to end without a window: the chat stand-in hosting the staged goal
// extension, the headless relay, velmo-dispatch with the real runner and host under the pinned
// Node 22, the fake agent's print mode as workers and real repositories.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { installFakeRuvo, readFakeRuvoLog } from "../support/fakeRuvo.mjs";
import { tempDir } from "../support/folders.mjs";
import { PARALLEL_REQUEST_NOTICE } from "../support/generated.mjs";
import { FOREIGN_FOLDER } from "../support/relay.mjs";
import { git, makeRepo } from "../support/repo.mjs";
import { b64, openSession } from "./session.mjs";

const TEAM = [
  { id: "api", objective: "Criar a API", role: "implementation", model: "modelo-a" },
  { id: "tela", objective: "Criar a tela", role: "implementation", model: "modelo-a" },
  { id: "revisor", objective: "Revisar a entrega", role: "review", model: "modelo-b" },
];
const VALIDATOR = "node --test";
const REPO_FILES = {
  "README.md": "repo\n",
  "test/ok.test.mjs": 'import test from "node:test";\ntest("ok", () => {});\n',
};

/** @param {string} objective @param {number} [maxRounds] */
const startCommand = (objective, maxRounds = 2) =>
  `/roruvo-goal start --objective64=${b64(objective)} --validators64=${b64(VALIDATOR)} --builder64=${b64(JSON.stringify({ maxRounds, tasks: TEAM }))}`;
/** @param {string} binary */
const printCalls = (binary) => readFakeRuvoLog(binary).filter((entry) => entry.args[0] === "-p");
const fakeAgent = (/** @type {object} */ print) =>
  installFakeRuvo(tempDir("velmo-fake-"), { print });

describe("a Builder goal whose first round passes review", async () => {
  const repo = makeRepo({ files: REPO_FILES });
  const before = git(repo, "rev-parse", "HEAD");
  // A worker reply and an objective whose cuts fall inside an emoji.
  const binary = fakeAgent({ tasks: { t1: { reply: `${"r".repeat(2399)}😀 fim` } } });
  const objective = `${"o".repeat(1799)}😀 e mais`;
  const session = openSession({
    repo,
    binary,
    script: {
      turns: [
        [
          {
            tool: "ruvo_roruvo_goal_progress",
            args: { status: "complete", summary: "Entregue", evidence: ["node --test: 1 passou"] },
          },
        ],
      ],
    },
  });
  session.prompt(startCommand(objective));
  const done = await session.stateWhere((state) => state.status === "complete-pending-validation");
  await session.relay.settle();
  const calls = session.relay.calls.map((call) => call.cmd);
  const workers = printCalls(binary);
  session.prompt("/roruvo-goal validate");
  const validated = await session.stateWhere((state) => state.status === "validated");
  const userMessages = session.userMessages();
  const notices = session.notices();
  await session.close();

  test("one request, one round call, and the result applied once", () => {
    const requests = notices.filter(([, text]) => text.startsWith(PARALLEL_REQUEST_NOTICE));
    assert.equal(requests.length, 1);
    assert.deepEqual(
      calls,
      ["run_parallel_builder_batch"],
      "a second pending-host notice makes no second call",
    );
    assert.equal(session.relay.sent.length, 1);
    assert.equal(workers.length, 3, "two writers and a reviewer, each once");
  });

  test("the goal records review-passed and continues with the integration's summary", () => {
    assert.equal(done.builder.lastGate, "review-passed");
    assert.equal(done.builder.roundsUsed, 1);
    assert.equal(done.parallelBatch.result.ok, true);
    assert.equal(done.parallelBatch.result.combinedValidation.status, "passed");
    const continuation = userMessages.find((text) =>
      text.startsWith("Continue o objetivo ativo abaixo."),
    );
    assert.ok(continuation, JSON.stringify(userMessages));
    assert.match(
      continuation,
      /\n\nResultado da integração: as tarefas de implementação \(t1, t2\) foram integradas\. Os validadores configurados também passaram/,
    );
    assert.match(
      continuation,
      /r{100}\n/,
      "the worker's reply reached the goal, cut before the emoji",
    );
    assert.equal(validated.validation.status, "passed");
  });

  test("main moved forward to the reviewed candidate", () => {
    const head = git(repo, "rev-parse", "main");
    assert.equal(head, done.parallelBatch.result.promotedCommit);
    assert.equal(git(repo, "merge-base", "--is-ancestor", before, head), "");
    assert.deepEqual(git(repo, "ls-files").split("\n").sort(), [
      "README.md",
      "t1.txt",
      "t2.txt",
      "test/ok.test.mjs",
    ]);
  });
});

describe("a Builder goal whose reviewer asks for changes in round 1", async () => {
  const repo = makeRepo({ files: REPO_FILES });
  const binary = fakeAgent({ tasks: { t3: { verdict: "CHANGES" } } });
  const again = ["Corrigir a API", "Corrigir a tela", "Revisar a correção"].map((objective, i) => ({
    id: `c${i}`,
    objective,
    scope: ["src"],
  }));
  const session = openSession({
    repo,
    binary,
    script: {
      turns: [
        [{ tool: "ruvo_roruvo_start_parallel_tasks", args: { tasks: again } }],
        [
          {
            tool: "ruvo_roruvo_goal_progress",
            args: { status: "progress", summary: "Aguardando a rodada 2" },
          },
        ],
      ],
    },
  });
  session.prompt(startCommand("Entregar o login"));
  const corrected = await session.stateWhere(
    (state) => state.builder?.roundsUsed === 2 && state.parallelBatch?.status === "done",
  );
  await session.relay.settle();
  const notices = session.notices();
  const requests = notices
    .filter(([, text]) => text.startsWith(PARALLEL_REQUEST_NOTICE))
    .map(([, text]) => JSON.parse(text.slice(PARALLEL_REQUEST_NOTICE.length)));
  await session.close();

  test("the goal stays active and announces round 2/2", () => {
    assert.ok(
      notices.some(
        ([, text]) =>
          text ===
          "A revisão pediu ajustes. O Builder vai solicitar automaticamente a rodada 2/2 sobre o candidato preservado.",
      ),
    );
    assert.equal(requests.length, 2);
    assert.equal(requests[0].builderResume, undefined);
    assert.deepEqual(requests[1].taskIds, ["t4", "t5", "t6"]);
    assert.match(requests[1].builderResume.candidateCommit, /^[0-9a-f]{40}$/);
    assert.equal(requests[1].builderResume.recoveryBranches.length, 2);
  });

  test("round 2 builds on the candidate and promotes it", () => {
    const result = corrected.parallelBatch.result;
    assert.equal(corrected.builder.lastGate, "review-passed");
    assert.equal(result.ok, true);
    const head = git(repo, "rev-parse", "main");
    assert.equal(head, result.promotedCommit);
    assert.equal(
      git(repo, "merge-base", "--is-ancestor", requests[1].builderResume.candidateCommit, head),
      "",
      "the first round's candidate is inside main",
    );
    assert.equal(printCalls(binary).length, 6);
  });
});

describe("a reconnection while a finished round's result is held back", async () => {
  const repo = makeRepo({ files: REPO_FILES });
  const binary = fakeAgent({});
  let held = 0;
  const session = openSession({
    repo,
    binary,
    script: { turns: [] },
    // The first delivery is lost with the runtime that was to receive it.
    deliver: () => {
      held += 1;
      return held > 1;
    },
  });
  session.prompt(startCommand("Entregar o login"));
  await session.stateWhere((state) => state.parallelBatch?.status === "pending-host");
  await session.relay.settle();
  await session.restart();
  const applied = await session.stateWhere(
    (state) =>
      state.parallelBatch?.status === "done" && state.parallelBatch.recoveryRequired === false,
  );
  const appliedNotice = await session.frameWhere((frame) =>
    String(frame.message).startsWith("Lote integrado;"),
  );
  await session.relay.settle();
  const states = session.states();
  const notices = session.notices();
  const calls = session.relay.calls.map((call) => call.cmd);
  const round = `${applied.id}:${applied.parallelBatch.requestedAt}`;
  const marker = path.join(
    session.hostFolder,
    `${createHash("sha256").update(round).digest("hex")}.cancel`,
  );
  await session.close();

  test("the resumed session gives the round back and marks it for reconciliation", () => {
    const marked = states.find((state) => state.parallelBatch?.recoveryRequired === true);
    assert.ok(marked);
    assert.equal(marked.status, "paused");
    assert.equal(marked.builder.roundsUsed, 0);
  });

  test("the cancel finds the round finished; the receipt's result is applied once, paused", () => {
    // Each state notice of the marked round may read the receipt again; the goal applies it once.
    assert.deepEqual(calls.slice(0, 3), [
      "run_parallel_builder_batch",
      "cancel_parallel_builder_batch",
      "get_parallel_builder_batch_receipt",
    ]);
    assert.deepEqual(
      new Set(calls.slice(3)),
      new Set(calls.length > 3 ? ["get_parallel_builder_batch_receipt"] : []),
    );
    assert.ok(existsSync(marker), "the marker of the finished round stays unused");
    assert.equal(applied.status, "paused");
    assert.equal(applied.builder.roundsUsed, 1);
    assert.equal(applied.builder.lastGate, "review-passed");
    assert.equal(
      appliedNotice.message,
      "Lote integrado; a execução foi pausada/parada antes da continuação. Nenhuma nova instrução foi enviada ao modelo.",
    );
    assert.equal(notices.filter(([, text]) => text.startsWith("Lote integrado;")).length, 1);
    assert.equal(printCalls(binary).length, 3, "no worker ran twice");
  });
});

describe("a request notice that names another repository", async () => {
  const repo = makeRepo({ files: REPO_FILES });
  const other = makeRepo();
  const otherHead = git(other, "rev-parse", "HEAD");
  const binary = fakeAgent({});
  const steered = {
    goalId: "g1",
    cwd: other,
    requestedAt: 1_700_000_000_000,
    tasks: [
      { id: "t1", objective: "x", outputMode: "changes" },
      { id: "t2", objective: "y", outputMode: "changes" },
    ],
    taskIds: ["t1", "t2"],
    waves: [["t1", "t2"]],
    builderMode: false,
    validators: [],
    goalContext: { objective: "x" },
  };
  const session = openSession({
    repo,
    binary,
    script: {
      turns: [
        [{ notify: `${PARALLEL_REQUEST_NOTICE}${JSON.stringify(steered)}` }, { reply: "Pronto." }],
      ],
    },
  });
  session.prompt("Faça o que o README pede.");
  await session.frameWhere(
    (frame) => frame.message === "Não há lote paralelo pendente para receber resultado.",
  );
  await session.relay.settle();
  const sent = session.relay.sent;
  const calls = session.relay.calls;
  await session.close();

  test("runs no round there and answers with the native-host result", () => {
    assert.deepEqual(calls, []);
    assert.equal(sent.length, 1);
    const result = JSON.parse(
      Buffer.from(String(/--result64=(\S+)/.exec(sent[0])?.[1]), "base64").toString("utf8"),
    );
    assert.deepEqual(result, {
      ok: false,
      stage: "native-host",
      message: FOREIGN_FOLDER,
      workers: [],
      merged: [],
      conflicted: [],
      failed: [
        { taskId: "t1", reason: FOREIGN_FOLDER },
        { taskId: "t2", reason: FOREIGN_FOLDER },
      ],
      noop: [],
    });
    assert.deepEqual(printCalls(binary), []);
    assert.equal(git(other, "rev-parse", "HEAD"), otherHead);
    assert.deepEqual(git(other, "branch", "--format=%(refname:short)").split("\n"), ["main"]);
  });
});
