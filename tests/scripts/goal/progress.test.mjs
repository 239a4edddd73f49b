// @ts-check
// The progress tool the model calls, and the budget of the agent's own delegated tasks.
import assert from "node:assert/strict";
import { test } from "node:test";

import { goalEntries, startAgent, startGoal, useClock } from "./goal.mjs";

const TOOL = "ruvo_roruvo_goal_progress";
const NO_GOAL = "Não existe objetivo ativo nesta sessão; não alterei estado.";

/** @param {{ content: { text: string }[], isError?: boolean }} answer */
const textOf = (answer) => [answer.content.map((item) => item.text).join(""), answer.isError];

test("each status of a progress call: its answer and the goal's new state", async () => {
  /** @type {[string, string, string, string | undefined][]} */
  const cases = [
    ["progress", "Checkpoint do objetivo persistido na sessão Ruvo.", "active", undefined],
    [
      "complete",
      "Conclusão declarada pelo modelo e pendente de validação independente no Roruvo.",
      "complete-pending-validation",
      undefined,
    ],
    [
      "blocked",
      "Objetivo pausado como bloqueado; nenhuma continuação automática será agendada.",
      "blocked",
      "x".repeat(500),
    ],
  ];
  for (const [status, text, goalStatus, pauseReason] of cases) {
    const agent = await startAgent();
    await startGoal(agent);
    await agent.endTurn();
    const summary = ` ${"x".repeat(1998)} `;
    assert.deepEqual(
      textOf(await agent.callTool(TOOL, { status, summary })),
      [text, false],
      status,
    );
    const state = agent.lastState();
    assert.deepEqual(
      [
        state.status,
        state.checkpoint,
        state.evidence,
        state.progressRevision,
        state.stagnantContinuations,
      ],
      [goalStatus, "x".repeat(1998), [], 1, 0],
      `${status}: accepted without evidence`,
    );
    assert.equal(state.pauseReason, pauseReason);
  }
});

test("a paused goal takes a checkpoint and stays paused, but no completion", async () => {
  const agent = await startAgent();
  await startGoal(agent);
  await agent.runCommand("/roruvo-goal pause");
  const answer = await agent.callTool(TOOL, {
    status: "progress",
    summary: "Revisei o módulo",
    evidence: ["  npm test: 12 ok  ", "", "   "],
  });
  assert.deepEqual(textOf(answer), [
    "Checkpoint verificável salvo; o objetivo continua pausado e não haverá continuação automática.",
    false,
  ]);
  const paused = agent.lastState();
  assert.deepEqual(
    [paused.status, paused.pauseReason, paused.checkpoint, paused.evidence],
    ["paused", "Pausado pelo usuário", "Revisei o módulo", ["npm test: 12 ok"]],
  );

  const entries = goalEntries(agent);
  for (const status of ["complete", "blocked"]) {
    assert.deepEqual(
      textOf(await agent.callTool(TOOL, { status, summary: "Pronto" })),
      [NO_GOAL, true],
      status,
    );
  }
  assert.equal(goalEntries(agent), entries, "the record the user had stays");
});

test("refused arguments and a missing goal change nothing", async () => {
  const agent = await startAgent();
  assert.deepEqual(textOf(await agent.callTool(TOOL, { status: "progress", summary: "x" })), [
    NO_GOAL,
    true,
  ]);
  await startGoal(agent);
  const entries = goalEntries(agent);
  for (const params of [
    { status: "progress", summary: "" },
    { status: "progress", summary: "s".repeat(2001) },
    { status: "progress", summary: "s", evidence: Array.from({ length: 21 }, () => "e") },
    { status: "progress", summary: "s", evidence: ["e".repeat(501)] },
    { status: "done", summary: "s" },
  ]) {
    const answer = await agent.callTool(TOOL, params);
    assert.equal(answer.isError, true, JSON.stringify(params).slice(0, 80));
  }
  assert.equal(goalEntries(agent), entries);
});

test("a progress call after the time ran out makes the goal budget-limited", async (t) => {
  const tick = useClock(t);
  const agent = await startAgent();
  await startGoal(agent, "--max-time=60");
  tick(60);
  const answer = await agent.callTool(TOOL, { status: "complete", summary: "Pronto" });
  assert.deepEqual(textOf(answer), [
    "Limite de tempo ativo atingido. O objetivo foi pausado; não aceitei novo progresso.",
    true,
  ]);
  const state = agent.lastState();
  assert.deepEqual(
    [state.status, state.checkpoint, state.pauseReason],
    [
      "budget-limited",
      "",
      "Limite de tempo ativo atingido; valide o checkpoint antes de continuar.",
    ],
  );
});

test("native delegations are held to the goal's budget of two tasks", async () => {
  const agent = await startAgent();
  await startGoal(agent);
  /** @type {[unknown, number | null][]} the input and the remaining budget in the refusal */
  const calls = [
    [{ tasks: [{}, {}, {}] }, 2],
    [{ tasks: [{}, {}] }, null],
    [{ tasks: [{}] }, 0],
    [{}, 0],
  ];
  for (const [input, remaining] of calls) {
    agent.clear();
    const block = await agent.nativeToolCall("task", input);
    if (remaining === null) {
      assert.equal(block, null);
      assert.equal(agent.lastState().delegationsUsed, 2);
      continue;
    }
    const reason = `Este objetivo permite no máximo 2 tarefa(s) delegada(s); o orçamento restante é ${remaining}. Continue sem criar mais subagentes.`;
    assert.deepEqual(block, { block: true, reason });
    assert.deepEqual(agent.messages(), [["warning", reason]]);
    assert.deepEqual(agent.states(), []);
  }
  assert.equal(
    await agent.nativeToolCall("read", { tasks: [{}, {}, {}] }),
    null,
    "other tools pass",
  );

  // Only an active goal counts delegations; a call without a list asks for one task.
  const other = await startAgent();
  await startGoal(other);
  await other.runCommand("/roruvo-goal pause");
  const entries = goalEntries(other);
  assert.equal(await other.nativeToolCall("task", { tasks: [{}, {}, {}] }), null);
  assert.equal(goalEntries(other), entries);
  await other.runCommand("/roruvo-goal resume");
  assert.equal(await other.nativeToolCall("task", { prompt: "analise" }), null);
  assert.equal(other.lastState().delegationsUsed, 1);
});
