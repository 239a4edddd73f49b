// @ts-check
// Builder configuration and batch planning: the team's refusals, the roster's dependencies, the
// task ids and waves of each batch, the budgets and the scope overlap.
import assert from "node:assert/strict";
import test from "node:test";

import { FakeAgent } from "../support/fakeZu.mjs";
import { stagedModule, tempDir } from "../support/folders.mjs";
import { b64, GOAL_ENTRY, goalEntries, startAgent, startGoal, useClock } from "../goal/goal.mjs";
import { participant, requests, startBuilder } from "./builder.mjs";

const extension = await import(stagedModule("extensions", "ruvo-studio-goal-extension.mjs"));
const roles = await import(stagedModule("extensions", "limits.gen.mjs"));

test("the role table: the back end's roles and sets, and the skills of each role", () => {
  assert.deepEqual(extension.PARALLEL_AGENT_ROLES, roles.BUILDER_ROLES);
  assert.deepEqual(extension.PARALLEL_REVIEW_ROLES, roles.BUILDER_REVIEW_ROLES);
  assert.deepEqual(extension.PARALLEL_DISCOVERY_ROLES, roles.BUILDER_DISCOVERY_ROLES);
  assert.deepEqual(
    extension.PARALLEL_ANALYSIS_ROLES,
    roles.BUILDER_ROLES.filter((role) => !roles.BUILDER_CHANGES_ROLES.includes(role)),
  );
  assert.deepEqual(extension.PARALLEL_ROLE_SKILLS.frontend, [
    "04-frontend-integration",
    "56-responsive-conversion",
    "22-accessibility-specialist",
  ]);
});

test("a Builder configuration is refused in a fixed order and persists nothing", async (t) => {
  useClock(t);
  const agent = await startAgent();
  agent.clear();
  const writer = participant("a", "implementation");
  const reviewer = participant("r", "review");
  /** @type {[string, string][]} */
  const cases = [
    ["não é json", "Não consegui ler a configuração do Builder."],
    [JSON.stringify([writer, reviewer]), "Configuração do Builder inválida."],
    [JSON.stringify({ tasks: [writer] }), "O Builder precisa de 2 a 6 participantes."],
    [JSON.stringify({ tasks: Array(7).fill(writer) }), "O Builder precisa de 2 a 6 participantes."],
    [
      JSON.stringify({ tasks: [{ ...writer, objective: " " }, reviewer] }),
      "Cada participante do Builder precisa de um foco.",
    ],
    [
      JSON.stringify({ tasks: [{ ...writer, model: "" }, reviewer] }),
      "Escolha um modelo disponível para cada participante do Builder.",
    ],
    [
      JSON.stringify({ tasks: [writer, { ...reviewer, id: "a" }] }),
      "Cada participante do Builder precisa de um ID único.",
    ],
    [
      JSON.stringify({ tasks: [participant("p", "product"), reviewer] }),
      "Inclua ao menos um implementador no Builder.",
    ],
    [
      JSON.stringify({ tasks: [writer, participant("d", "design")] }),
      "Inclua ao menos um revisor independente ou QA no Builder.",
    ],
  ];
  for (const [json, message] of cases) {
    await agent.runCommand(`/roruvo-goal start Entregar --builder64=${b64(json)}`);
    assert.deepEqual(agent.messages(), [["warning", message]], json);
    agent.clear();
  }
  assert.equal(goalEntries(agent), 0);
  assert.deepEqual(requests(agent), []);
});

test("the round limit is an integer held to 1..3, else 2; ids and thinking get their defaults", () => {
  const tasks = [
    { objective: "x", model: "m", files: ["src/a", " ", "src/b"], scope: ["ignored"] },
    { objective: "y", model: "m", role: "testing", thinking: "high" },
  ];
  /** @type {[unknown, number][]} */
  const rounds = [
    [0, 1],
    [5, 3],
    ["2", 2],
    [2.5, 2],
    [undefined, 2],
    [3, 3],
  ];
  for (const [maxRounds, expected] of rounds) {
    const config = extension.normalizeBuilderConfig({ maxRounds, tasks });
    assert.equal(config.ok, true);
    assert.equal(config.builder.maxRounds, expected, String(maxRounds));
  }
  const config = extension.normalizeBuilderConfig({ tasks });
  assert.deepEqual(config.builder, {
    enabled: true,
    maxRounds: 2,
    roundsUsed: 0,
    lastGate: "pending",
    targetBaseCommit: null,
    resume: null,
    roster: [
      {
        id: "builder-1",
        role: "implementation",
        model: "m",
        thinking: "auto",
        scope: ["src/a", "src/b"],
      },
      { id: "builder-2", role: "testing", model: "m", thinking: "high" },
    ],
  });
  assert.deepEqual(config.tasks[1].skills, ["05-qa-testing", "37-tdd-engineer"]);
  assert.equal(config.tasks[1].outputMode, "analysis");
});

test("a Builder roster product, implementation, frontend, review, testing plans four waves", async (t) => {
  useClock(t);
  const agent = await startAgent();
  const roles = ["product", "implementation", "frontend", "review", "testing"];
  await startBuilder(
    agent,
    roles.map((role) => participant(role, role)),
  );
  const [request] = requests(agent);
  assert.deepEqual(request.taskIds, ["t1", "t2", "t3", "t4", "t5"]);
  assert.deepEqual(request.waves, [["t1"], ["t2"], ["t3"], ["t4", "t5"]]);
  assert.deepEqual(
    request.tasks.map((/** @type {any} */ task) => [task.id, task.role, task.dependsOn]),
    [
      ["t1", "product", []],
      ["t2", "implementation", ["t1"]],
      ["t3", "frontend", ["t1", "t2"]],
      ["t4", "review", ["t2", "t3"]],
      ["t5", "testing", ["t2", "t3"]],
    ],
  );
});

test("tool batches: independent tasks pair up, ids continue, budgets and one task are refused", async (t) => {
  useClock(t);
  const agent = await startAgent();
  await startGoal(agent);
  const task = (/** @type {string} */ id, scope = [id]) => ({
    id,
    objective: `Fazer ${id}`,
    scope,
  });
  const first = await agent.callTool("ruvo_roruvo_start_parallel_tasks", {
    tasks: [task("a"), task("b"), task("c")],
  });
  assert.equal(first.isError, false);
  assert.equal(
    first.content[0].text,
    "Factory iniciada para 3 workers. O host do Velmo executará os modelos escolhidos em worktrees isolados e registrará o resultado no objetivo. IDs: t1, t2, t3. Aguarde o resultado antes de concluir o objetivo.",
  );
  assert.deepEqual(requests(agent)[0].waves, [["t1", "t2"], ["t3"]]);
  assert.equal(agent.lastState().parallelTasksUsed, 3);

  const pending = await agent.callTool("ruvo_roruvo_start_parallel_tasks", {
    tasks: [task("d"), task("e")],
  });
  assert.deepEqual(
    [pending.isError, pending.content[0].text],
    [true, "Já existe um lote da factory aguardando resultado."],
  );

  // The result arrives; the next batch numbers its tasks after the first.
  await agent.runCommand(
    `/roruvo-goal parallel result --result64=${b64(JSON.stringify({ ok: true, stage: "done", merged: [] }))}`,
  );
  agent.clear();
  await agent.callTool("ruvo_roruvo_start_parallel_tasks", { tasks: [task("d"), task("e")] });
  assert.deepEqual(requests(agent)[0].taskIds, ["t4", "t5"]);
  assert.equal(agent.lastState().parallelTasksUsed, 5);

  // 5 of 6 tasks used: a batch of 2 is refused whole and nothing changes.
  await agent.runCommand(
    `/roruvo-goal parallel result --result64=${b64(JSON.stringify({ ok: true, stage: "done", merged: [] }))}`,
  );
  agent.clear();
  const entries = goalEntries(agent);
  const over = await agent.callTool("ruvo_roruvo_start_parallel_tasks", {
    tasks: [task("f"), task("g")],
  });
  assert.deepEqual(
    [over.isError, over.content[0].text],
    [true, "Orçamento de tarefas da factory insuficiente (restam 1)."],
  );
  assert.equal(goalEntries(agent), entries);

  // `parallel start` with one task.
  await agent.runCommand(
    `/roruvo-goal parallel start --tasks64=${b64(JSON.stringify([task("h")]))}`,
  );
  assert.deepEqual(agent.messages().at(-1), [
    "warning",
    "Uma única tarefa não se beneficia de worktree paralelo.",
  ]);
  assert.equal(goalEntries(agent), entries);
});

test("the tool's own refusals and the details the user approves", async (t) => {
  useClock(t);
  const agent = await startAgent();
  await startGoal(agent);
  const refusal =
    "Informe de dois a seis agentes, cada um com id, objetivo e escopo explícito de arquivos.";
  const tool = "ruvo_roruvo_start_parallel_tasks";
  const one = { id: "a", objective: "x", scope: ["src"] };
  for (const tasks of [[one], Array(7).fill(one), [one, { id: "b", objective: "y" }]]) {
    const answer = await agent.callTool(tool, { tasks });
    assert.equal(answer.isError, true);
  }
  const blank = await agent.callTool(tool, {
    tasks: [one, { id: " ", objective: "y", scope: ["lib"] }],
  });
  assert.deepEqual([blank.isError, blank.content[0].text], [true, refusal]);
  assert.deepEqual(requests(agent), []);

  agent.approvals.length = 0;
  await agent.callTool(tool, {
    tasks: [
      {
        id: "api",
        objective: "Criar a rota",
        role: "backend",
        model: "m1",
        thinking: "high",
        scope: ["src/api", "docs"],
      },
      { id: "ui", objective: "x".repeat(300), scope: ["src/ui"] },
    ],
  });
  assert.equal(
    agent.approvals[0].details,
    `api · backend · m1 · high · src/api, docs\nCriar a rota\n\nui · agente · automático · pensamento automático · src/ui\n${"x".repeat(280)}`,
  );
});

test("planning rejections, scope overlap after normalisation and the admissible plan", () => {
  const goal = { status: "active", parallelTasksUsed: 0 };
  const plan = (/** @type {object[]} */ tasks, record = goal) =>
    extension.planParallelTaskWorktrees(record, tasks);
  const t = (/** @type {string} */ id, /** @type {object} */ extra = {}) => ({
    id,
    objective: id,
    ...extra,
  });
  assert.equal(plan([t("a"), t("b")], { ...goal, status: "paused" }).reason, "no-active-goal");
  assert.equal(plan([]).reason, "no-tasks");
  assert.equal(
    plan(
      Array(7)
        .fill(0)
        .map((_, i) => t(`x${i}`)),
      { ...goal, builder: { enabled: true } },
    ).reason,
    "too-many-tasks",
  );
  assert.deepEqual(
    plan([t("a"), t("b")], { ...goal, parallelTasksUsed: 17.9, builder: { enabled: true } }),
    {
      mode: "rejected",
      reason: "over-budget",
      remaining: 1,
      workers: [],
    },
  );
  /** @type {[object[], string][]} */
  const rejected = [
    [[t(" a "), t("a")], "duplicate-task-id"],
    [[t("a", { dependsOn: ["z"] }), t("b")], "invalid-dependencies"],
    [[t("a", { dependsOn: ["a"] }), t("b")], "invalid-dependencies"],
    [[t("a"), t("b", { dependsOn: ["a", "a"] })], "invalid-dependencies"],
    [[t("a", { dependsOn: "b" }), t("b")], "invalid-dependencies"],
    [[t("a", { dependsOn: ["b"] }), t("b", { dependsOn: ["a"] })], "dependency-cycle"],
  ];
  for (const [tasks, reason] of rejected)
    assert.equal(plan(tasks).reason, reason, JSON.stringify(tasks));

  /** @type {[unknown[], unknown[], string][]} */
  const scopes = [
    [["src"], ["src/app"], "overlapping-scope"],
    [["src"], ["srcx"], "repo-unknown"],
    [["./Src/"], ["src"], "overlapping-scope"],
    [["src\\app\\"], ["SRC/app/x.ts"], "overlapping-scope"],
    [["."], ["lib"], "overlapping-scope"],
    [[7], ["lib"], "repo-unknown"],
  ];
  for (const [a, b, reason] of scopes)
    assert.equal(plan([t("a", { scope: a }), t("b", { files: b })]).reason, reason, `${a} ${b}`);
  // Tasks of different waves may share a scope.
  assert.equal(
    plan([t("a", { scope: ["src"] }), t("b", { scope: ["src"], dependsOn: ["a"] })]).reason,
    "repo-unknown",
  );

  const admissible = plan([t("a", { role: "chef" }), t("b", { dependsOn: [" a "] }), t("c")], {
    ...goal,
    parallelTasksUsed: 2,
  });
  assert.deepEqual(admissible.taskIds, ["t3", "t4", "t5"]);
  assert.deepEqual(admissible.waves, [["t3", "t5"], ["t4"]]);
  assert.deepEqual(admissible.normalizedTasks[1].dependsOn, ["t3"]);
  assert.equal("role" in admissible.normalizedTasks[0], false, "an unknown role is dropped");
});

test("a Builder round replays its saved roster and refuses one it cannot replay", async (t) => {
  useClock(t);
  const cwd = tempDir("velmo-goal-");
  const agent = await startAgent(cwd);
  await startBuilder(agent, [
    participant("api", "implementation", { thinking: "high", files: ["src/api"] }),
    participant("rev", "review"),
  ]);
  const goal = agent.lastState();
  const [request] = requests(agent);
  assert.deepEqual(request.tasks[0], {
    id: "t1",
    objective: "Foco de api",
    role: "implementation",
    model: "modelo-a",
    thinking: "high",
    scope: ["src/api"],
    outputMode: "changes",
    skills: ["03-backend-api", "04-frontend-integration"],
    files: ["src/api"],
    dependsOn: [],
  });
  assert.deepEqual(request.tasks[1].dependsOn, ["t1"]);

  // The same goal, active again with the batch done, under rosters that cannot be replayed.
  const done = { ...goal.parallelBatch, status: "done", result: { ok: true } };
  const tasks64 = b64(
    JSON.stringify([
      { id: "x", objective: "Corrigir" },
      { id: "y", objective: "Revisar" },
    ]),
  );
  /** @type {[object[], string][]} */
  const rosters = [
    [
      [
        { id: "a", role: "implementation", model: "" },
        { id: "r", role: "review", model: "m" },
      ],
      "O roster persistido do Builder está incompleto. Configure uma nova equipe para continuar com modelos e papéis definidos.",
    ],
    [
      [{ id: "a", role: "implementation", model: "m" }],
      "O roster persistido do Builder está incompleto. Configure uma nova equipe para continuar com modelos e papéis definidos.",
    ],
    [
      [
        { id: "a", role: "product", model: "m" },
        { id: "r", role: "review", model: "m" },
      ],
      "Cada rodada do Builder precisa de ao menos um implementador e um revisor/QA independente.",
    ],
  ];
  for (const [roster, message] of rosters) {
    const record = { ...goal, parallelBatch: done, builder: { ...goal.builder, roster } };
    const resumed = await FakeAgent.start({
      cwd,
      entries: [
        { type: "session", cwd },
        { type: "custom", customType: GOAL_ENTRY, data: record },
      ],
      start: false,
    });
    await resumed.runCommand(`/roruvo-goal parallel start --tasks64=${tasks64}`);
    assert.deepEqual(resumed.messages(), [["warning", message]]);
    assert.equal(goalEntries(resumed), 1, "nothing persisted");
  }
});

test("parallel start refuses without an active goal, with a batch pending and with unreadable tasks", async (t) => {
  useClock(t);
  const agent = await startAgent();
  const usage =
    "Uso: /roruvo-goal parallel start --tasks64=<base64 de [{id,objective,scope?,dependsOn?}]>";
  const two = [
    { id: "a", objective: "x", scope: ["a"] },
    { id: "b", objective: "y", scope: ["b"] },
  ];
  agent.clear();
  await agent.runCommand(`/roruvo-goal parallel start --tasks64=${b64(JSON.stringify(two))}`);
  assert.deepEqual(agent.messages(), [
    ["warning", "Só é possível pedir workers paralelos com um objetivo ativo."],
  ]);
  assert.equal(agent.states().length, 1, "the refusal is followed by the state");

  await startGoal(agent);
  const entries = goalEntries(agent);
  for (const tasks64 of [
    b64("não é json"),
    b64("[]"),
    b64(JSON.stringify({ tasks: two })),
    b64(JSON.stringify([{ id: "a" }, { id: "b", objective: "y" }])),
    b64(
      JSON.stringify([
        { id: 1, objective: "x" },
        { id: "b", objective: "y" },
      ]),
    ),
    "%%%",
  ]) {
    agent.clear();
    await agent.runCommand(`/roruvo-goal parallel start --tasks64=${tasks64}`);
    assert.deepEqual(agent.messages(), [["warning", usage]], tasks64);
  }
  assert.equal(goalEntries(agent), entries, "nothing persisted");

  await agent.runCommand(`/roruvo-goal parallel start --tasks64=${b64(JSON.stringify(two))}`);
  agent.clear();
  await agent.runCommand(`/roruvo-goal parallel start --tasks64=${b64(JSON.stringify(two))}`);
  assert.deepEqual(agent.messages(), [
    [
      "warning",
      "Já existe um lote paralelo aguardando o Roruvo; aguarde o resultado antes de pedir outro.",
    ],
  ]);
  assert.equal(requests(agent).length, 0, "no second request");
});
