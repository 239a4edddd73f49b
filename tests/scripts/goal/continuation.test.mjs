// @ts-check
// The end of each turn of an active goal: continue, block, pause or stop at a budget; and the two
// prompts the extension sends.
import assert from "node:assert/strict";
import { test } from "node:test";

import { stagedModule } from "../support/folders.mjs";
import { GOAL_LIMITS } from "../support/generated.mjs";
import { b64, goalEntries, startAgent, startGoal, useClock } from "./goal.mjs";

const { makeContinuationPrompt, makeInitialPrompt } = await import(
  stagedModule("extensions", "ruvo-studio-goal-extension.mjs")
);

/** @param {import("../support/fakeZu.mjs").FakeAgent} agent */
const progress = (agent, summary = "Avancei") =>
  agent.callTool("ruvo_roruvo_goal_progress", { status: "progress", summary });

test("two turns without progress continue and the third blocks", async () => {
  const agent = await startAgent();
  await startGoal(agent);
  for (const turn of [1, 2]) {
    const context = await agent.endTurn();
    assert.match(String(context), /^Continue o objetivo ativo abaixo\. /);
    const state = agent.lastState();
    assert.deepEqual(
      [state.status, state.stagnantContinuations, state.continuations],
      ["active", turn, turn],
    );
  }
  assert.equal(await agent.endTurn(), null);
  assert.equal(agent.lastState().status, "blocked");
  assert.equal(agent.lastState().pauseReason, "Três continuações sem checkpoint de progresso.");
  assert.equal(await agent.endTurn(), null, "a blocked goal is not continued");
});

test("three errors of one class block; an error of another class starts the count again", async () => {
  const agent = await startAgent();
  await startGoal(agent, "--max=8");
  const sameClass = [
    "Falha 500 ao ler /home/ana/projeto/a.txt (pedido 0f8fad5b-d9cb-469f-a165-70867728950e)",
    "Falha 502 ao ler /srv/b.txt (pedido 7c9e6679-7425-40de-944b-e07fc1f90ae7)",
    "falha   503 ao ler C:\\x\\y.txt (pedido 16fd2706-8baf-433b-82eb-8c7fada847da)",
  ];
  /** @type {[string, number, string][]} */
  const turns = [
    [sameClass[0], 1, "active"],
    [sameClass[1], 2, "active"],
    ["Tempo esgotado na rede", 1, "active"],
    [sameClass[2], 1, "active"],
    [sameClass[0], 2, "active"],
    [sameClass[1], 3, "blocked"],
  ];
  for (const [errorMessage, count, status] of turns) {
    const context = await agent.endTurn({ errorMessage });
    const state = agent.lastState();
    assert.deepEqual(
      [state.status, state.repeatedFailureCount, state.stagnantContinuations],
      [status, count, count],
      errorMessage,
    );
    assert.match(state.lastErrorFingerprint, /^[0-9a-f]{16}$/);
    assert.equal(context === null, status === "blocked");
  }
  assert.equal(
    agent.lastState().pauseReason,
    "A mesma classe de erro se repetiu por três ciclos consecutivos.",
  );
});

test("progress every turn continues up to the budget, then the goal is budget-limited", async () => {
  const agent = await startAgent();
  await startGoal(agent, "--max=2");
  for (const continuations of [1, 2]) {
    await progress(agent);
    assert.notEqual(await agent.endTurn(), null);
    const state = agent.lastState();
    assert.deepEqual(
      [state.status, state.continuations, state.stagnantContinuations],
      ["active", continuations, 0],
    );
    assert.equal(state.consumedProgressRevision, state.progressRevision);
  }
  await progress(agent);
  assert.equal(await agent.endTurn(), null);
  assert.equal(agent.lastState().status, "budget-limited");
  assert.equal(agent.lastState().pauseReason, "Limite de continuações automáticas atingido.");
});

test("an aborted turn pauses, used-up time stops and pending messages change nothing", async (t) => {
  const tick = useClock(t);
  const aborted = await startAgent();
  await startGoal(aborted);
  assert.equal(await aborted.endTurn({ aborted: true, errorMessage: "Aborted" }), null);
  assert.equal(aborted.lastState().status, "paused");
  assert.equal(
    aborted.lastState().pauseReason,
    "Execução interrompida pelo usuário. Revise o checkpoint antes de continuar.",
  );

  const timed = await startAgent();
  await startGoal(timed, "--max-time=60");
  tick(61);
  assert.equal(await timed.endTurn(), null);
  assert.deepEqual(
    [timed.lastState().status, timed.lastState().elapsedSeconds, timed.lastState().pauseReason],
    ["budget-limited", 61, "Limite de tempo ativo atingido; revise o checkpoint antes de retomar."],
  );

  const waiting = await startAgent();
  await startGoal(waiting);
  waiting.pendingMessages = 1;
  const entries = goalEntries(waiting);
  assert.equal(await waiting.endTurn({ errorMessage: "erro" }), null);
  assert.equal(goalEntries(waiting), entries);
  assert.deepEqual(waiting.notices, []);
});

test("the prompts: fixed openings, the goal's own texts and budgets, no Builder tool", async (t) => {
  const tick = useClock(t);
  const agent = await startAgent();
  await agent.runCommand(
    `/roruvo-goal start --objective64=${b64("Corrigir o login")} --criteria64=${b64("Login funciona")} --validators64=${b64("npm test\nnode --test test")} --max=3 --max-time=90`,
  );
  assert.deepEqual(agent.userMessages[0].split("\n\n"), [
    "Este é um objetivo persistente do Ruvo Roruvo. Trabalhe no projeto aberto, execute as validações relevantes e não pare após apenas planejar.",
    "OBJETIVO:\nCorrigir o login",
    "CRITÉRIOS DE ACEITE:\nLogin funciona",
    "VALIDAÇÃO INDEPENDENTE CONFIGURADA:\n- npm test\n- node --test test\nO Roruvo executará esses comandos apenas quando o usuário confirmar na interface.",
    "Limite: até 3 continuações automáticas depois deste turno inicial.",
    "Orçamento de tempo ativo: 2 minutos. Pausas não contam; o limite é verificado entre turnos e a chamada atual pode ultrapassá-lo.",
    "Delegação nativa: use a ferramenta task do Ruvo somente para análises independentes read-only. O Roruvo impõe um orçamento de até 2 tarefas nativas por objetivo e não consegue sandboxar as ferramentas do subagente.",
    "Para uma cadeia limitada de dois a seis workers em worktrees Git isoladas, use ruvo_roruvo_start_parallel_tasks; no máximo dois rodam ao mesmo tempo. As tarefas de review, testing, seo, accessibility e security são análises cujas branches nunca são integradas; só os implementadores fazem commits. Nunca peça à ferramenta nativa task que escreva arquivos. Sem um estado Git limpo, uma branch base ou escopos seguros, registre o bloqueio e explique; nunca inicialize um repositório Git nem sobrescreva o trabalho do usuário.",
    "Ao concluir uma etapa verificável, chame ruvo_roruvo_goal_progress com resumo e evidências concretas.",
    "Só declare complete quando o objetivo estiver implementado e validado; inclua comandos e resultados reais como evidência.",
    "Se faltar credencial, aprovação ou houver risco externo/destrutivo, pause e explique o bloqueio em vez de improvisar.",
  ]);
  await progress(agent, "Reproduzi o erro");
  await agent.nativeToolCall("task", {});
  tick(30);
  const paragraphs = String(await agent.endTurn()).split("\n\n");
  assert.equal(
    paragraphs[0],
    "Continue o objetivo ativo abaixo. Não repita trabalho já validado; retome do checkpoint e execute a próxima ação útil.",
  );
  assert.match(paragraphs[1], /"\[Orientação do usuário ao objetivo\]"/);
  assert.deepEqual(paragraphs.slice(2), [
    "OBJETIVO:\nCorrigir o login",
    "CRITÉRIOS DE ACEITE:\nLogin funciona",
    "CHECKPOINT:\nReproduzi o erro",
    "Continuação 1/3.",
    "Tempo ativo acumulado: 30s / 90s.",
    `Delegue somente uma análise nativa read-only ainda útil; reutilize resultados já registrados no checkpoint. Orçamento nativo task: 1 / ${GOAL_LIMITS.maxGoalDelegations}. Para uma equipe de escrita/revisão, use ruvo_roruvo_start_parallel_tasks com 2–${GOAL_LIMITS.maxParallelTasks} agentes e aguarde o resultado real do host; não reenvie um lote enquanto o checkpoint indicar execução pendente.`,
    "Atualize o checkpoint com ruvo_roruvo_goal_progress após progresso verificável. No Builder, status=complete exige review-passed no lote mais recente e evidências reais; o Roruvo recusará a conclusão sem ambos.",
    "Se não for seguro prosseguir sem o usuário, envie status=blocked com o motivo.",
  ]);

  // Without criteria, validators or a checkpoint, their paragraphs say so.
  const bare = { ...agent.lastState(), criteria: undefined, validators: undefined, checkpoint: "" };
  const initial = makeInitialPrompt(bare).split("\n\n");
  assert.equal(
    initial[2],
    "CRITÉRIOS DE ACEITE:\nDefina critérios objetivos e verificáveis a partir do pedido; comunique-os no primeiro checkpoint antes de declarar conclusão.",
  );
  assert.equal(
    initial[3],
    "Não há comandos de validação independente configurados; não declare os critérios como verificados pelo Roruvo.",
  );
  const continuation = makeContinuationPrompt(bare).split("\n\n");
  assert.equal(
    continuation[3],
    "CRITÉRIOS DE ACEITE:\nSe ainda não existem critérios claros, defina critérios verificáveis antes de concluir.",
  );
  assert.equal(continuation[4], "CHECKPOINT:\nAinda não há checkpoint de progresso registrado.");
});
