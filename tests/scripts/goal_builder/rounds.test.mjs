// @ts-check
// Builder rounds of a goal: the request and cancel notices, results applied once and only for
// their round, the review gate, the correction checkpoint, the automatic correction round and the
// rounds given back when a round is cancelled.
import assert from "node:assert/strict";
import test from "node:test";

import { stagedModule } from "../support/folders.mjs";
import { GOAL_LIMITS } from "../support/generated.mjs";
import { b64, goalEntries, startAgent, useClock } from "../goal/goal.mjs";
import {
  BASE,
  CANCELLED,
  CANDIDATE,
  cancels,
  changesResult,
  participant,
  passedResult,
  requests,
  sendResult,
  startBuilder,
  TEAM,
} from "./builder.mjs";

const extension = await import(stagedModule("extensions", "ruvo-studio-goal-extension.mjs"));
const { cutText } = await import(stagedModule("extensions", "goalValidation.mjs"));
const NO_BATCH = "Não há lote paralelo pendente para receber resultado.";
const MISMATCH =
  "O resultado não corresponde à rodada do Builder que está sendo reconciliada; ele foi ignorado.";

test("the shared cut never ends on the first half of a surrogate pair", () => {
  /** @type {[string, number, string][]} */
  const cases = [
    ["abcdef", 4, "abcd"],
    ["abc", 4, "abc"],
    ["ação", 3, "açã"],
    ["ab😀cd", 3, "ab"], // the cut falls between the two halves
    ["ab😀cd", 4, "ab😀"], // the pair ends just before the cut
    ["😀", 1, ""],
    ["", 0, ""],
  ];
  for (const [text, max, expected] of cases)
    assert.equal(cutText(text, max), expected, `${text} ${max}`);
  // What the back end's reader refuses: a lone leading surrogate escaped in JSON.
  assert.doesNotMatch(JSON.stringify(cutText("x😀", 2)), /\\ud83d/);
});

test("start --builder64 requests round 1 at once: the notice's keys, cuts and no prompt", async (t) => {
  useClock(t);
  const agent = await startAgent();
  const objective = `${"o".repeat(1799)}😀 resto`;
  await agent.runCommand(
    `/roruvo-goal start --objective64=${b64(objective)} --criteria64=${b64("c".repeat(1700))} --validators64=${b64("node --test")} --builder64=${b64(JSON.stringify({ maxRounds: 3, tasks: TEAM }))}`,
  );
  assert.deepEqual(agent.userMessages, [], "a Builder goal sends no prompt");
  const [request] = requests(agent);
  const state = agent.lastState();
  assert.deepEqual(Object.keys(request), [
    "goalId",
    "cwd",
    "requestedAt",
    "tasks",
    "taskIds",
    "waves",
    "builderMode",
    "validators",
    "goalContext",
  ]);
  assert.equal(request.goalId, state.id);
  assert.equal(request.cwd, state.cwd);
  assert.equal(request.requestedAt, state.parallelBatch.requestedAt);
  assert.equal(request.builderMode, true);
  assert.deepEqual(request.validators, ["node --test"]);
  assert.deepEqual(request.goalContext, {
    objective: "o".repeat(1799),
    criteria: "c".repeat(1600),
    evidence: [],
  });
  assert.deepEqual(request.waves, [["t1"], ["t2"], ["t3"]]);
  assert.deepEqual(state.builder, {
    enabled: true,
    maxRounds: 3,
    roundsUsed: 1,
    lastGate: "pending",
    targetBaseCommit: null,
    resume: null,
    roster: TEAM.map(({ id, role, model }) => ({ id, role, model, thinking: "auto" })),
  });
  assert.deepEqual(state.parallelBatch.taskIds, ["t1", "t2", "t3"]);
  assert.equal(state.parallelBatch.builderRound, 1);
  assert.equal(state.parallelTasksUsed, 3);
  assert.deepEqual(agent.messages().at(-1), [
    "info",
    "Builder iniciado: rodada 1/3, 3 agentes. O Ruvo começa a orquestrar após os pareceres retornarem.",
  ]);
});

test("a successful result is applied once and only for its own round", async (t) => {
  useClock(t);
  const agent = await startAgent();
  await startBuilder(agent);
  const state = agent.lastState();
  agent.clear();
  const entries = goalEntries(agent);
  /** @type {[string, [string, string]][]} */
  const ignored = [
    [
      `--goalId=outro --requestedAt=${state.parallelBatch.requestedAt} --result64=${b64("{}")}`,
      ["warning", MISMATCH],
    ],
    [`--goalId=${state.id} --requestedAt=1 --result64=${b64("{}")}`, ["warning", MISMATCH]],
    [`--goalId=${state.id} --result64=${b64("{}")}`, ["warning", MISMATCH]],
    [`--result64=${b64("[1,2]")}`, ["warning", "Resultado de paralelismo malformado; ignorado."]],
    [`--result64=%%%`, ["warning", "Resultado de paralelismo malformado; ignorado."]],
    [`--result64=${b64("{ok")}`, ["warning", "Resultado de paralelismo malformado; ignorado."]],
  ];
  for (const [options, message] of ignored) {
    await agent.runCommand(`/roruvo-goal parallel result ${options}`);
    assert.deepEqual(agent.messages(), [message], options);
    agent.clear();
  }
  assert.equal(goalEntries(agent), entries, "ignored results change nothing");

  await sendResult(agent, passedResult());
  const applied = agent.lastState();
  assert.equal(applied.status, "active");
  assert.equal(applied.builder.lastGate, "review-passed");
  assert.equal(applied.builder.targetBaseCommit, BASE);
  assert.equal(applied.parallelBatch.status, "done");
  assert.equal(applied.parallelBatch.recoveryRequired, false);
  assert.equal(agent.userMessages.length, 1);
  const [prompt] = agent.userMessages;
  assert.match(prompt, /^Continue o objetivo ativo abaixo\./);
  assert.match(
    prompt,
    new RegExp(
      `\n\nMODO BUILDER: ciclo 1/2; workers usados 3/${GOAL_LIMITS.maxBuilderTasksPerGoal}\\.\n\nGate persistido: review-passed\\. `,
    ),
  );
  assert.match(
    prompt,
    /implementation:modelo-a:auto, implementation:modelo-a:auto, review:modelo-a:auto/,
  );
  assert.match(
    prompt,
    /PARECERES REAIS DO ÚLTIMO LOTE:\n- t1 · implementation · implementação · skills carregadas: 03-backend-api\nAPI pronta\.\n\n- t3 · review · análise independente · skills carregadas: nenhuma · skills indisponíveis: 11-reviewer\nSem parecer final informado\./,
  );
  assert.ok(
    prompt.endsWith(
      "\n\nResultado da integração: as tarefas de implementação (t1, t2) foram integradas. Nenhum validador independente foi configurado para este objetivo; revise o resultado combinado e continue o objetivo.",
    ),
  );
  agent.clear();
  await sendResult(agent, passedResult());
  assert.deepEqual(agent.messages(), [["warning", NO_BATCH]]);
  assert.equal(agent.userMessages.length, 0);

  // Completion now needs evidence, and is accepted with it.
  const answer = await agent.callTool("ruvo_roruvo_goal_progress", {
    status: "complete",
    summary: "Pronto",
  });
  assert.deepEqual(
    [answer.isError, answer.content[0].text],
    [
      true,
      "A conclusão do Builder exige evidências concretas relacionadas aos critérios de aceite.",
    ],
  );
  await agent.callTool("ruvo_roruvo_goal_progress", {
    status: "complete",
    summary: "Pronto",
    evidence: ["npm test: 12 passed"],
  });
  assert.equal(agent.lastState().status, "complete-pending-validation");
});

test("the review gate of a result", () => {
  const writer = { id: "t1", role: "implementation", outputMode: "changes" };
  const reviewer = { id: "t2", role: "review", outputMode: "analysis" };
  const qa = { id: "t3", role: "testing", outputMode: "analysis" };
  const receipt = (/** @type {string} */ taskId, /** @type {object} */ extra = {}) => ({
    taskId,
    verdict: "PASS",
    valid: true,
    evidenceCommit: CANDIDATE,
    ...extra,
  });
  const passed = {
    builderGate: "review-passed",
    candidateCommit: CANDIDATE.toUpperCase(),
    gateReviewers: [receipt("t2"), receipt("t3")],
  };
  /** @type {[object[], object, string][]} */
  const cases = [
    [[writer, reviewer, qa], passed, "review-passed"],
    [[writer], passed, "missing-review-verdict"],
    [
      [writer, reviewer, qa],
      { ...passed, combinedValidation: { status: "failed" } },
      "changes-required",
    ],
    [[writer, reviewer, qa], { ...passed, builderGate: "blocked" }, "blocked"],
    [[writer, reviewer, qa], { ...passed, builderGate: "changes-required" }, "changes-required"],
    [
      [writer, reviewer, qa],
      {
        ...passed,
        gateReviewers: [receipt("t2"), receipt("t3", { evidenceCommit: "d".repeat(40) })],
      },
      "missing-review-verdict",
    ],
    [
      [writer, reviewer, qa],
      { ...passed, gateReviewers: [receipt("t2")] },
      "missing-review-verdict",
    ],
    [
      [writer, reviewer, qa],
      { ...passed, gateReviewers: [receipt("t2"), receipt("t3", { valid: false })] },
      "missing-review-verdict",
    ],
    [[writer, reviewer, qa], { ...passed, candidateCommit: "abc" }, "missing-review-verdict"],
    [[writer, reviewer, qa], { ...passed, builderGate: undefined }, "missing-review-verdict"],
  ];
  for (const [tasks, result, gate] of cases)
    assert.equal(extension.builderGateForResult(tasks, result), gate, JSON.stringify(result));
});

test("a successful result whose reviewer cites another commit blocks the goal", async (t) => {
  useClock(t);
  const agent = await startAgent();
  await startBuilder(agent);
  agent.clear();
  const other = { taskId: "t3", verdict: "PASS", valid: true, evidenceCommit: "d".repeat(40) };
  await sendResult(agent, passedResult({ gateReviewers: [other] }));
  const state = agent.lastState();
  const reason =
    "A revisão não apresentou um veredito explícito. Confira o parecer e retome o objetivo.";
  assert.deepEqual(
    [state.status, state.pauseReason, state.builder.lastGate],
    ["blocked", reason, "missing-review-verdict"],
  );
  assert.deepEqual(agent.messages(), [["warning", reason]]);
  assert.deepEqual(agent.userMessages, []);
});

test("the correction checkpoint is kept only for clean, succeeded writers ending at the candidate", () => {
  const goal = { id: "g1", builder: { targetBaseCommit: null } };
  const tasks = [
    { id: "t1", outputMode: "changes" },
    { id: "t2", outputMode: "changes" },
    { id: "t3", outputMode: "analysis" },
  ];
  const good = changesResult("g1");
  assert.deepEqual(
    extension.builderCorrectionCheckpoint(goal, tasks, {
      ...good,
      candidateCommit: CANDIDATE.toUpperCase(),
    }),
    {
      candidateCommit: CANDIDATE,
      targetBaseCommit: BASE,
      recoveryBranches: ["ruvo-roruvo/goal-g1/task-t1", "ruvo-roruvo/goal-g1/task-t2"],
    },
  );
  const recovery = good.recovery;
  /** @type {[string, object, object?][]} */
  const broken = [
    ["no candidate", { candidateCommit: null }],
    ["short base", { targetBaseCommit: "abc" }],
    [
      "another base than the goal's",
      {},
      { ...goal, builder: { targetBaseCommit: "e".repeat(40) } },
    ],
    ["a writer missing", { recovery: [recovery[0]] }],
    ["an unclean entry", { recovery: [recovery[0], { ...recovery[1], clean: false }] }],
    [
      "a foreign branch",
      { recovery: [recovery[0], { ...recovery[1], branch: "ruvo-roruvo/goal-g2/task-t2" }] },
    ],
    [
      "a failed writer",
      {
        workers: [
          { taskId: "t1", succeeded: true },
          { taskId: "t2", succeeded: false },
        ],
      },
    ],
    [
      "the last writer not at the candidate",
      {
        recovery: [
          recovery[1],
          { ...recovery[0], taskId: "t2", branch: "ruvo-roruvo/goal-g1/task-t2" },
        ],
      },
    ],
  ];
  for (const [name, fields, record] of broken)
    assert.equal(
      extension.builderCorrectionCheckpoint(record ?? goal, tasks, { ...good, ...fields }),
      null,
      name,
    );
  // The goal's known base compares without case.
  assert.notEqual(
    extension.builderCorrectionCheckpoint(
      { ...goal, builder: { targetBaseCommit: BASE.toUpperCase() } },
      tasks,
      good,
    ),
    null,
  );
});

test("CHANGES with a clean candidate asks for the correction round, which carries the checkpoint", async (t) => {
  useClock(t);
  const agent = await startAgent();
  await startBuilder(agent);
  const goalId = agent.lastState().id;
  agent.clear();
  await sendResult(agent, changesResult(goalId));
  const state = agent.lastState();
  assert.equal(state.status, "active");
  assert.equal(state.pauseReason, undefined);
  assert.equal(state.builder.lastGate, "changes-required");
  assert.deepEqual(state.builder.resume, {
    candidateCommit: CANDIDATE,
    targetBaseCommit: BASE,
    recoveryBranches: [`ruvo-roruvo/goal-${goalId}/task-t1`, `ruvo-roruvo/goal-${goalId}/task-t2`],
  });
  assert.deepEqual(agent.messages(), [
    [
      "info",
      "A revisão pediu ajustes. O Builder vai solicitar automaticamente a rodada 2/2 sobre o candidato preservado.",
    ],
  ]);
  assert.ok(
    agent.userMessages[0].endsWith(
      `\n\nA revisão independente pediu CHANGES. O candidato ${CANDIDATE} e as branches de recuperação foram preservados. Planeje uma correção focada nos pareceres acima e inicie agora a próxima rodada do Builder com o roster salvo; o host criará as novas worktrees a partir desse SHA e promoverá somente o próximo candidato aprovado. Rodada 1/2 concluída; limite de workers respeitado.`,
    ),
  );
  assert.match(
    agent.userMessages[0],
    /CHANGES: falta validar a senha\./,
    "the reports reach the model",
  );

  // The model asks for the round with its own objectives; the saved roster decides the rest.
  agent.clear();
  const answer = await agent.callTool("ruvo_roruvo_start_parallel_tasks", {
    tasks: ["Corrigir a API", "Corrigir a tela", "Revisar de novo"].map((objective, i) => ({
      id: `x${i}`,
      objective,
      scope: ["qualquer"],
    })),
  });
  assert.equal(answer.isError, false);
  const [request] = requests(agent);
  assert.deepEqual(request.taskIds, ["t4", "t5", "t6"]);
  assert.deepEqual(request.builderResume, state.builder.resume);
  assert.deepEqual(
    request.tasks.map((/** @type {any} */ task) => [task.role, task.objective, task.dependsOn]),
    [
      ["implementation", "Corrigir a API", []],
      ["implementation", "Corrigir a tela", ["t4"]],
      ["review", "Revisar de novo", ["t4", "t5"]],
    ],
  );
  assert.equal(agent.lastState().builder.roundsUsed, 2);

  // The last round asks for changes again: the goal stops for a human decision.
  agent.clear();
  await sendResult(agent, changesResult(goalId, {}, ["t4", "t5", "t6"]));
  const last = agent.lastState();
  const reason =
    "Limite de rodadas do Builder atingido com alterações solicitadas. Revise os achados e retome com uma decisão humana.";
  assert.deepEqual([last.status, last.pauseReason], ["blocked", reason]);
  assert.deepEqual(agent.messages(), [
    ["warning", `Lote paralelo bloqueado para decisão humana. motivo não especificado · ${reason}`],
  ]);
  const refused = await agent.callTool("ruvo_roruvo_start_parallel_tasks", {
    tasks: [
      { id: "a", objective: "x", scope: ["a"] },
      { id: "b", objective: "y", scope: ["b"] },
    ],
  });
  assert.equal(refused.isError, true);
});

test("an unsuccessful result without a usable checkpoint blocks with the outcome", async (t) => {
  useClock(t);
  const agent = await startAgent();
  await startBuilder(agent);
  const goalId = agent.lastState().id;
  agent.clear();
  await sendResult(
    agent,
    changesResult(goalId, {
      recovery: [],
      merged: [{ taskId: "t1" }],
      conflicted: [{ taskId: "t2", reason: "conflito" }],
      failed: [{ taskId: "t3", reason: "x" }],
      skipped: [{ taskId: "t4", blockedBy: "t3" }],
      noop: [{ taskId: "t5" }],
      combinedValidation: { status: "failed", error: "npm test saiu com 1" },
    }),
  );
  const reason =
    "O Builder não pode reaproveitar esta rodada com segurança: falta um candidato/branch limpo ou a base do projeto mudou. Confira os worktrees preservados antes de retomar.";
  assert.equal(agent.lastState().status, "blocked");
  assert.deepEqual(agent.messages(), [
    [
      "warning",
      `Lote paralelo bloqueado para decisão humana. integrados t1; conflitos em t2 (conflito); falhas em t3; bloqueadas por dependência t4 (aguardava t3); sem alterações commitadas em t5; validação pós-merge falhou: npm test saiu com 1 · ${reason}`,
    ],
  ]);
});

test("a cancelled round is given back only with retry allowed and when it is the latest round", () => {
  const batch = {
    status: "pending-host",
    requestedAt: 5,
    tasks: [],
    taskIds: [],
    waves: [],
    builderRound: 2,
  };
  const record = {
    id: "g",
    parallelBatch: batch,
    builder: { enabled: true, maxRounds: 3, roundsUsed: 2, lastGate: "pending" },
  };
  const cancel = extension.cancelledParallelBatchState;
  const given = cancel(record, { retry: true, recoveryRequired: true });
  assert.deepEqual([given.builder.roundsUsed, given.builder.lastGate], [1, "pending"]);
  assert.deepEqual(given.parallelBatch, {
    ...batch,
    status: "done",
    recoveryRequired: true,
    result: CANCELLED,
  });
  const kept = cancel(record, { retry: false, recoveryRequired: false });
  assert.deepEqual([kept.builder.roundsUsed, kept.builder.lastGate], [2, "missing-review-verdict"]);
  const older = cancel(
    { ...record, builder: { ...record.builder, roundsUsed: 3 } },
    { retry: true, recoveryRequired: false },
  );
  assert.deepEqual(
    [older.builder.roundsUsed, older.builder.lastGate],
    [3, "missing-review-verdict"],
  );
  assert.equal(
    cancel(
      { ...record, parallelBatch: { ...batch, status: "done" } },
      { retry: true, recoveryRequired: true },
    ).builder.roundsUsed,
    2,
  );
});

test("pause, stop, aborted turns and restarts send the cancel notice; a reconnection reconciles", async (t) => {
  useClock(t);
  const agent = await startAgent();
  await startBuilder(agent);
  const { id, parallelBatch } = agent.lastState();
  const round = { goalId: id, requestedAt: parallelBatch.requestedAt };
  agent.clear();
  const progress = await agent.callTool("ruvo_roruvo_goal_progress", {
    status: "blocked",
    summary: "x",
  });
  assert.equal(progress.isError, true);
  await agent.runCommand("/roruvo-goal pause");
  assert.deepEqual(cancels(agent), [round]);
  assert.deepEqual(
    agent.lastState().parallelBatch.status,
    "pending-host",
    "pause leaves the batch pending",
  );
  assert.equal(
    agent.messages().at(-1)?.[1],
    "Pausa solicitada; o Roruvo está interrompendo os workers. A rodada continuará pendente até a confirmação do host.",
  );
  await agent.runCommand("/roruvo-goal resume");
  assert.equal(
    agent.messages().at(-1)?.[1],
    "Aguarde o Roruvo confirmar a interrupção dos workers antes de retomar o Builder.",
  );
  // The host confirms: the paused goal gets its round back.
  await sendResult(agent, CANCELLED);
  assert.equal(
    agent.messages().at(-1)?.[1],
    "Workers interrompidos. Nenhuma alteração parcial foi integrada.",
  );
  assert.deepEqual(
    [agent.lastState().builder.roundsUsed, agent.lastState().parallelBatch.recoveryRequired],
    [0, false],
  );

  // A new round, then the session reconnects while it runs.
  await agent.runCommand("/roruvo-goal resume");
  await agent.runCommand(`/roruvo-goal parallel start --tasks64=${b64(JSON.stringify(TEAM))}`);
  const second = agent.lastState().parallelBatch;
  assert.equal(agent.lastState().builder.roundsUsed, 1);
  agent.clear();
  const restarted = await agent.restart();
  assert.deepEqual(cancels(restarted), [{ goalId: id, requestedAt: second.requestedAt }]);
  const paused = restarted.lastState();
  assert.equal(paused.status, "paused");
  assert.deepEqual(
    [paused.parallelBatch.status, paused.parallelBatch.recoveryRequired],
    ["done", true],
  );
  assert.equal(paused.builder.roundsUsed, 0, "the round is given back");
  await restarted.runCommand("/roruvo-goal resume");
  assert.equal(
    restarted.messages().at(-1)?.[1],
    "A rodada do Builder ainda está sendo reconciliada com o journal local. Consulte o status novamente antes de retomar.",
  );
  // Reconciliation needs both options; the finished round's result takes the round again.
  const secondPassed = passedResult({}, ["t6"]);
  await restarted.runCommand(
    `/roruvo-goal parallel result --result64=${b64(JSON.stringify(secondPassed))}`,
  );
  assert.equal(restarted.messages().at(-1)?.[1], MISMATCH);
  await sendResult(restarted, secondPassed);
  const reconciled = restarted.lastState();
  assert.deepEqual(
    [reconciled.status, reconciled.builder.roundsUsed, reconciled.builder.lastGate],
    ["paused", 1, "review-passed"],
  );
  assert.equal(
    reconciled.pauseReason,
    "O resultado persistido da rodada foi reconciliado; o objetivo continua pausado para revisão antes de continuar.",
    "the pause reason no longer says reconciliation is pending",
  );
  assert.equal(
    restarted.messages().at(-1)?.[1],
    "Lote integrado; a execução foi pausada/parada antes da continuação. Nenhuma nova instrução foi enviada ao modelo.",
  );
  await sendResult(restarted, secondPassed);
  assert.equal(restarted.messages().at(-1)?.[1], NO_BATCH);
  assert.equal(restarted.userMessages.length, 0);

  // An aborted turn marks a running round cancelled and gives it back; stop only cancels.
  await restarted.runCommand("/roruvo-goal resume");
  await restarted.runCommand(`/roruvo-goal parallel start --tasks64=${b64(JSON.stringify(TEAM))}`);
  await restarted.endTurn({ aborted: true });
  const aborted = restarted.lastState();
  assert.deepEqual(
    [aborted.status, aborted.parallelBatch.status, aborted.builder.roundsUsed],
    ["paused", "done", 1],
  );
  await restarted.runCommand("/roruvo-goal stop");
  assert.equal(
    restarted.messages().at(-1)?.[1],
    "Objetivo parado. O histórico e os arquivos do projeto foram preservados.",
  );
});

/** A plain goal whose batch of two tasks is pending. */
async function startPlainBatch() {
  const agent = await startAgent();
  await agent.runCommand(`/roruvo-goal start --objective64=${b64("Corrigir")}`);
  await agent.runCommand(
    `/roruvo-goal parallel start --tasks64=${b64(
      JSON.stringify([
        { id: "a", objective: "x", scope: ["a"] },
        { id: "b", objective: "y", scope: ["b"] },
      ]),
    )}`,
  );
  return agent;
}

test("a reconciled interrupted round says so in the pause reason; a stopped goal keeps its own", async (t) => {
  useClock(t);
  for (const stopFirst of [false, true]) {
    const agent = await startAgent();
    await startBuilder(agent);
    const restarted = await agent.restart();
    assert.equal(restarted.lastState().parallelBatch.recoveryRequired, true);
    if (stopFirst) await restarted.runCommand("/roruvo-goal stop");
    await sendResult(restarted, CANCELLED);
    const state = restarted.lastState();
    assert.deepEqual(
      [state.status, state.parallelBatch.recoveryRequired, state.pauseReason],
      stopFirst
        ? ["stopped", false, "Parado pelo usuário"]
        : [
            "paused",
            false,
            "A rodada interrompida foi reconciliada; o objetivo continua pausado para retomada manual.",
          ],
    );
  }
});

test("a partial outcome that ends a sentence is not given a second full stop", async (t) => {
  useClock(t);
  const agent = await startPlainBatch();
  agent.clear();
  await sendResult(agent, {
    ok: false,
    stage: "uncertain",
    message: "A execução terminou sem recibo verificável.",
  });
  const outcome = "journal incerto: A execução terminou sem recibo verificável.";
  const reason = `Lote paralelo com resultado parcial: ${outcome} Decisão humana necessária antes de continuar.`;
  assert.deepEqual([agent.lastState().status, agent.lastState().pauseReason], ["blocked", reason]);
  assert.deepEqual(agent.messages(), [
    ["warning", `Lote paralelo bloqueado para decisão humana. ${outcome} · ${reason}`],
  ]);
});

test("a plain batch result continues the goal with the validation summary", async (t) => {
  useClock(t);
  const agent = await startPlainBatch();
  assert.equal(requests(agent)[0].builderMode, false);
  agent.clear();
  const results = [
    { command: "npm test", exitCode: 1, output: "falhou" },
    { command: "node --test", exitCode: null, output: "" },
  ];
  await sendResult(agent, {
    ok: true,
    stage: "done",
    merged: [{ taskId: "t1" }, { taskId: "t2" }],
    combinedValidation: { status: "failed", error: "Falhou.", results },
  });
  assert.equal(agent.lastState().status, "active");
  assert.deepEqual(agent.userMessages, [
    "Resultado do lote paralelo: todas as tarefas (t1, t2) foram integradas com sucesso ao workspace atual. A validação pós-integração falhou ou foi interrompida. Corrija o que for necessário e não declare conclusão ainda. Falhou.\nnpm test · exit 1\nfalhou\n\nnode --test · exit — Chame ruvo_roruvo_goal_progress quando apropriado.",
  ]);
});

test("a Builder whose first round is refused starts blocked", async (t) => {
  useClock(t);
  const agent = await startAgent();
  // Both reviewers run in one wave, with overlapping scopes.
  await startBuilder(agent, [
    participant("a", "implementation"),
    participant("r", "review", { files: ["src"] }),
    participant("q", "testing", { files: ["./SRC/app"] }),
  ]);
  const overlap =
    "Os escopos de arquivos declarados se sobrepõem; execute em ordem para evitar conflito.";
  const state = agent.lastState();
  assert.deepEqual(
    [state.status, state.pauseReason, state.builder.lastGate, state.builder.roundsUsed],
    ["blocked", overlap, "blocked", 0],
  );
  assert.equal(state.parallelBatch, undefined);
  assert.deepEqual(requests(agent), []);
  assert.deepEqual(agent.messages(), [["warning", `Builder não iniciado: ${overlap}`]]);
  assert.deepEqual(agent.userMessages, []);
});
