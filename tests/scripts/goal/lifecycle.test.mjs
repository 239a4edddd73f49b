// @ts-check
// The goal record, its persistence and state notice, the command grammar, the lifecycle
// subcommands, the retry ledger, the time accounting and the recovery at session start and fork.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { test } from "node:test";

import { FakeAgent } from "../support/fakeZu.mjs";
import { tempDir } from "../support/folders.mjs";
import { GOAL_LIMITS, GOAL_RECORD_FIELDS } from "../support/generated.mjs";
import { GOAL_ENTRY, NOW, b64, goalEntries, startAgent, startGoal, useClock } from "./goal.mjs";

const UNKNOWN =
  "Ação desconhecida. Use start, pause, resume, stop, validate, confirm-manual, stop-validation ou status.";
const {
  maxContinuations: MAX,
  minGoalDurationSeconds: MIN_TIME,
  maxGoalDurationSeconds: MAX_TIME,
} = GOAL_LIMITS;
const USAGE = `Uso: /roruvo-goal start <objetivo> [--max=1..${MAX}] [--max-time=${MIN_TIME}..${MAX_TIME}]`;
const IDLE = { schema: 1, status: "idle" };
const REPEATED =
  "Comando já processado (nova tentativa da mesma solicitação); nenhuma ação repetida.";

const digest = (/** @type {string} */ key) =>
  createHash("sha256").update(key).digest("hex").slice(0, 32);

test("the staged extension loads with its siblings and registers its command, tools and events", async () => {
  const agent = await startAgent();
  assert.deepEqual([...agent.commands.keys()], ["roruvo-goal"]);
  assert.deepEqual(
    [...agent.tools.keys()],
    ["ruvo_roruvo_start_parallel_tasks", "ruvo_roruvo_goal_progress"],
  );
  assert.equal(agent.tools.get("ruvo_roruvo_goal_progress")?.approval, "read");
  assert.equal(agent.tools.get("ruvo_roruvo_start_parallel_tasks")?.approval, "exec");
  assert.deepEqual([...agent.handlers.keys()].sort(), [
    "session_branch",
    "session_start",
    "session_stop",
    "tool_call",
  ]);
  assert.deepEqual(agent.states(), [IDLE], "session start reports the idle state");
});

test("start, pause, resume and stop: texts, transitions and the written record", async (t) => {
  const tick = useClock(t);
  const cwd = tempDir("velmo-goal-");
  const agent = await startAgent(cwd);
  agent.clear();

  await agent.runCommand(`/roruvo-goal start ${"  Corrigir o login  "}`);
  const started = agent.lastState();
  // A new goal's fields in the written order, less those a plain start leaves out.
  const unset = ["criteria", "validators", "builder", "program"];
  assert.deepEqual(
    Object.keys(started),
    GOAL_RECORD_FIELDS.filter((field) => !unset.includes(field)),
  );
  assert.match(started.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual(
    { ...started, id: "" },
    {
      schema: 1,
      id: "",
      status: "active",
      objective: "Corrigir o login",
      cwd,
      checkpoint: "",
      evidence: [],
      continuations: 0,
      maxContinuations: 4,
      maxDelegations: 2,
      delegationsUsed: 0,
      parallelTasksUsed: 0,
      stagnantContinuations: 0,
      progressRevision: 0,
      consumedProgressRevision: 0,
      repeatedFailureCount: 0,
      startedAt: NOW,
      maxDurationSeconds: 1800,
      elapsedSeconds: 0,
      activeSince: NOW,
      updatedAt: NOW,
      idempotencyKeys: [],
    },
  );
  assert.deepEqual(agent.customData(GOAL_ENTRY), [started], "the notice carries the entry written");
  assert.deepEqual(agent.messages(), [
    ["info", "Objetivo iniciado. O Ruvo continuará automaticamente dentro do limite configurado."],
  ]);
  assert.equal(agent.userMessages.length, 1);
  assert.match(agent.userMessages[0], /^Este é um objetivo persistente do Ruvo Roruvo\. /);
  assert.match(agent.userMessages[0], /\n\nOBJETIVO:\nCorrigir o login\n\n/);

  // Each step: the command, the status after it, its pause reason, and the notices besides the state.
  /** @type {[string, string, string | undefined, [string, string][], number][]} */
  const steps = [
    [
      "pause",
      "paused",
      "Pausado pelo usuário",
      [
        [
          "info",
          "Objetivo pausado. A execução atual pode terminar; nenhuma nova continuação será agendada.",
        ],
      ],
      1,
    ],
    [
      "pause",
      "paused",
      "Pausado pelo usuário",
      [["warning", "Não há objetivo ativo para pausar."]],
      0,
    ],
    ["resume", "active", undefined, [], 1],
    ["resume", "active", undefined, [["warning", "Só é possível retomar um objetivo pausado."]], 0],
    [
      "stop",
      "stopped",
      "Parado pelo usuário",
      [["info", "Objetivo parado. O histórico e os arquivos do projeto foram preservados."]],
      1,
    ],
    [
      "stop",
      "stopped",
      "Parado pelo usuário",
      [["warning", "Não há objetivo em andamento para parar."]],
      0,
    ],
    [
      "resume",
      "stopped",
      "Parado pelo usuário",
      [["warning", "Só é possível retomar um objetivo pausado."]],
      0,
    ],
  ];
  for (const [command, status, pauseReason, messages, written] of steps) {
    agent.clear();
    const before = goalEntries(agent);
    tick(5);
    await agent.runCommand(`/roruvo-goal ${command}`);
    const state = agent.lastState();
    assert.equal(state.status, status, command);
    assert.equal(state.pauseReason, pauseReason, command);
    assert.deepEqual(agent.messages(), messages, command);
    assert.equal(goalEntries(agent) - before, written, command);
    assert.equal(agent.states().length, 1, `${command}: one state notice`);
    const prompts = command === "resume" && written === 1 ? 1 : 0;
    assert.equal(agent.userMessages.length, prompts, `${command}: prompts sent`);
    if (prompts) assert.match(agent.userMessages[0], /^Continue o objetivo ativo abaixo\. /);
  }
  // The resume at +15 s restarted the active time and sent the continuation prompt.
  const resumed = agent.customData(GOAL_ENTRY)[2];
  assert.deepEqual(
    [resumed.status, resumed.activeSince, resumed.elapsedSeconds],
    ["active", NOW + 15_000, 5],
  );
});

test("the command grammar and refused input persist nothing", async () => {
  const agent = await startAgent();
  agent.clear();
  await agent.runCommand("/roruvo-goal");
  await agent.runCommand("/roruvo-goal    ");
  assert.deepEqual(agent.states(), [IDLE, IDLE], "no argument reports the state");

  const invalidUtf8 = Buffer.from([0xff, 0xfe, 0x41]).toString("base64");
  /** @type {[string, [string, string]][]} */
  const cases = [
    ["Start Corrigir", ["warning", UNKNOWN]],
    ["frobnicate", ["warning", UNKNOWN]],
    [`parallel frobnicate`, ["warning", "Uso: /roruvo-goal parallel start|result ..."]],
    [`start Corrigir --builder64=${b64("{}")}`, ["warning", "Configuração do Builder inválida."]],
    ["start", ["warning", USAGE]],
    ["start --max=3 --max-time=600", ["warning", USAGE]],
    ["start --objective64=QUJD=", ["warning", USAGE]],
    ["start --objective64=A", ["warning", USAGE]],
    [`start --objective64=${invalidUtf8}`, ["warning", USAGE]],
    [`start --objective64=${b64(" \n\t ")}`, ["warning", USAGE]],
    [
      `start Corrigir --validators64=${b64("rm -rf build")}`,
      [
        "warning",
        "Executável não permitido no verificador: rm. Permitidos: npm, pnpm, yarn, bun, node, cargo, go, pytest, vitest, tsc, dotnet.",
      ],
    ],
    [
      `start Corrigir --validators64=${b64("npm test | tee x")}`,
      [
        "warning",
        "Comando 1 contém metacaracteres, aspas ou argumentos não permitidos. Use um comando simples por linha, sem pipes, encadeamento ou redirecionamento.",
      ],
    ],
  ];
  for (const [args, message] of cases) {
    agent.clear();
    await agent.runCommand(`/roruvo-goal ${args}`);
    assert.deepEqual(agent.messages(), [message], args);
    assert.deepEqual(agent.states(), [], args);
  }
  assert.equal(goalEntries(agent), 0);
  assert.deepEqual(agent.userMessages, []);
});

test("the continuation and time budgets are held to their ranges", async () => {
  /** @type {[string, number, number][]} */
  const cases = [
    ["", 4, 1800],
    ["--max=0", 1, 1800],
    ["--max=99", MAX, 1800],
    ["--max-continuations=3", 3, 1800],
    [`--max-time=${MIN_TIME - 1}`, 4, MIN_TIME],
    [`--max-time=${MAX_TIME + 1}`, 4, MAX_TIME],
    ["--max=2 --max-time=600", 2, 600],
  ];
  for (const [options, maxContinuations, maxDurationSeconds] of cases) {
    const agent = await startAgent();
    const state = await startGoal(agent, options);
    assert.deepEqual(
      [state.maxContinuations, state.maxDurationSeconds],
      [maxContinuations, maxDurationSeconds],
      options,
    );
  }
});

test("the objective comes from the plain text without its options, or from its Base64 option", async () => {
  const agent = await startAgent();
  await agent.runCommand("/roruvo-goal start Corrigir   o login --max=3 --max-time=600");
  const plain = agent.lastState();
  assert.deepEqual(
    [plain.objective, plain.maxContinuations, plain.maxDurationSeconds],
    ["Corrigir o login", 3, 600],
  );
  await agent.runCommand("/roruvo-goal stop");

  const objective = "  Corrigir --max=3 o login\n\ncom acentuação  ";
  const url = (/** @type {string} */ text) => b64(text).replaceAll("+", "-").replaceAll("/", "_");
  await agent.runCommand(
    `/roruvo-goal start --objective64=${url(objective)} --criteria64=${b64(" Testes passam ")} --validators64=${b64("npm test\n\n# comentário\nnode --test test")}`,
  );
  const encoded = agent.lastState();
  assert.equal(encoded.objective, "Corrigir --max=3 o login\n\ncom acentuação");
  assert.equal(encoded.criteria, "Testes passam");
  assert.deepEqual(encoded.validators, ["npm test", "node --test test"]);
  assert.notEqual(encoded.id, plain.id, "a start after stop makes a new goal");

  agent.clear();
  await agent.runCommand(`/roruvo-goal start Outro objetivo`);
  assert.deepEqual(agent.messages(), [
    ["warning", "Já existe um objetivo ativo nesta sessão. Pause ou pare antes de iniciar outro."],
  ]);
  assert.equal(agent.lastState().id, encoded.id);
});

test("a command repeated with its retry key runs once, also after a restart", async () => {
  const agent = await startAgent();
  agent.clear();
  await agent.runCommand("/roruvo-goal start Corrigir o login --idem=start-1");
  const first = agent.lastState();
  assert.equal(first.objective, "Corrigir o login", "the key is taken out of the objective");
  assert.deepEqual(first.idempotencyKeys, [digest("start-1")]);

  await agent.runCommand("/roruvo-goal pause --idem=pause_1");
  assert.equal(agent.lastState().status, "paused");
  // Refused, yet its key counts as used.
  await agent.runCommand("/roruvo-goal stop-validation --idem=sv-1");
  agent.clear();
  for (const command of ["pause --idem=pause_1", "stop-validation --idem=sv-1"]) {
    await agent.runCommand(`/roruvo-goal ${command}`);
    assert.deepEqual(agent.messages(), [["info", REPEATED]], command);
    assert.equal(agent.states().length, 1, command);
    agent.clear();
  }

  const restarted = await agent.restart();
  restarted.clear();
  const entries = goalEntries(restarted);
  for (const command of ["start Outro --idem=start-1", "pause --idem=pause_1"]) {
    await restarted.runCommand(`/roruvo-goal ${command}`);
    assert.deepEqual(restarted.messages(), [["info", REPEATED]], command);
    restarted.clear();
  }
  assert.equal(goalEntries(restarted), entries, "nothing ran again");
  assert.equal(restarted.customData(GOAL_ENTRY).at(-1).status, "paused");

  // A key that breaks the key grammar protects nothing: the command runs each time.
  await restarted.runCommand("/roruvo-goal resume");
  for (const key of ["k".repeat(129), "a.b"]) {
    restarted.clear();
    await restarted.runCommand(`/roruvo-goal pause --idem=${key}`);
    await restarted.runCommand(`/roruvo-goal pause --idem=${key}`);
    assert.deepEqual(
      restarted.messages().map(([level]) => level),
      ["info", "warning"],
      "paused by the first, refused by the second",
    );
    await restarted.runCommand("/roruvo-goal resume");
  }
});

test("the ledger keeps the 512 newest keys", async () => {
  const agent = await startAgent();
  await startGoal(agent);
  await agent.runCommand("/roruvo-goal pause");
  for (let i = 0; i < 513; i += 1) await agent.runCommand(`/roruvo-goal pause --idem=k${i}`);
  await agent.runCommand("/roruvo-goal resume --idem=last");
  const keys = agent.lastState().idempotencyKeys;
  assert.equal(keys.length, 512);
  assert.equal(keys[0], digest("k2"), "k0 and k1 evicted");
  assert.equal(keys.at(-1), digest("last"));
  agent.clear();
  await agent.runCommand("/roruvo-goal pause --idem=k0");
  assert.equal(agent.lastState().status, "paused", "an evicted key runs again");
});

test("paused time is not charged; a restart pauses an active goal and charges its running time", async (t) => {
  const tick = useClock(t);
  const agent = await startAgent();
  await startGoal(agent);
  tick(90);
  await agent.runCommand("/roruvo-goal pause");
  assert.equal(agent.lastState().elapsedSeconds, 90);
  assert.equal(agent.lastState().activeSince, undefined);
  tick(600);
  await agent.runCommand("/roruvo-goal resume");
  assert.deepEqual(
    [agent.lastState().elapsedSeconds, agent.lastState().activeSince],
    [90, NOW + 690_000],
  );
  tick(45);

  const restarted = await agent.restart();
  const paused = restarted.lastState();
  assert.equal(paused.status, "paused");
  assert.equal(paused.elapsedSeconds, 135);
  assert.equal(
    paused.pauseReason,
    "Retomada pendente de reconciliação após reconexão. Revise o checkpoint e pressione Continuar.",
  );
  await restarted.runCommand("/roruvo-goal resume");
  tick(10);
  await restarted.fork();
  assert.equal(restarted.lastState().status, "paused");
  assert.equal(restarted.lastState().elapsedSeconds, 145);
  assert.equal(
    restarted.lastState().pauseReason,
    "Objetivo pausado ao abrir um fork. Revise o checkpoint antes de continuar.",
  );
});

test("pause and resume with the time used up give budget-limited", async (t) => {
  const tick = useClock(t);
  const agent = await startAgent();
  await startGoal(agent, "--max-time=60");
  tick(60);
  await agent.runCommand("/roruvo-goal pause");
  assert.equal(agent.lastState().status, "budget-limited");
  assert.equal(agent.lastState().pauseReason, "Limite de tempo ativo atingido antes da pausa.");
  assert.deepEqual(agent.messages().at(-1), [
    "warning",
    "O objetivo atingiu o limite de tempo ativo.",
  ]);

  const other = await startAgent();
  await startGoal(other, "--max-time=60");
  tick(59);
  await other.runCommand("/roruvo-goal pause");
  // A restart charges the active time of a goal restored active; here it was paused already.
  const entries = other.entries;
  const last = /** @type {Record<string, unknown>} */ (entries.at(-1)?.data);
  entries.push({ type: "custom", customType: GOAL_ENTRY, data: { ...last, elapsedSeconds: 60 } });
  other.clear();
  await other.runCommand("/roruvo-goal resume");
  assert.equal(other.lastState().status, "budget-limited");
  assert.equal(
    other.lastState().pauseReason,
    "Limite de tempo ativo atingido enquanto o objetivo estava pausado.",
  );
  assert.deepEqual(other.messages(), [
    ["warning", "O objetivo atingiu o limite de tempo ativo e não será retomado."],
  ]);
});

test("a validation running at a restart or a fork is recorded as failed", async (t) => {
  useClock(t);
  for (const [restart, error, pauseReason] of [
    [
      true,
      "A sessão foi encerrada durante a validação; confira o resultado parcial e execute novamente.",
      "A validação foi interrompida por encerramento da sessão.",
    ],
    [
      false,
      "A sessão foi alterada durante a validação; confira o resultado parcial e execute novamente.",
      "A validação foi interrompida por troca de sessão.",
    ],
  ]) {
    const agent = await startAgent();
    const goal = await startGoal(agent, `--validators64=${b64("npm test")}`);
    const validation = { status: "running", cwd: goal.cwd, startedAt: NOW, results: [] };
    agent.entries.push({
      type: "custom",
      customType: GOAL_ENTRY,
      data: { ...goal, status: "validation-running", activeSince: undefined, validation },
    });
    const target = restart ? await agent.restart() : agent;
    if (!restart) await agent.fork();
    const state = target.lastState();
    assert.equal(state.status, "validation-failed");
    assert.deepEqual(state.validation, { ...validation, status: "failed", finishedAt: NOW, error });
    assert.equal(state.pauseReason, pauseReason);
  }
});

test("entries that are not valid goal records are skipped", async () => {
  const agent = await startAgent();
  const goal = await startGoal(agent);
  await agent.runCommand("/roruvo-goal pause");
  const paused = agent.lastState();
  /** @type {unknown[]} */
  const invalid = [
    { ...goal, schema: 2 },
    { ...goal, schema: "1" },
    { ...goal, id: 5 },
    { ...goal, objective: undefined },
    { ...goal, objective: ["x"] },
    null,
    "texto",
    [goal],
  ];
  for (const data of invalid) agent.entries.push({ type: "custom", customType: GOAL_ENTRY, data });
  agent.entries.push({ type: "custom", customType: "outra.extensao", data: goal });
  agent.entries.push({ type: "message", customType: GOAL_ENTRY, data: goal });
  const restarted = await agent.restart();
  assert.deepEqual(restarted.states(), [paused]);

  const empty = await FakeAgent.start({
    cwd: "",
    entries: [
      { type: "session", cwd: tempDir() },
      ...invalid.map((data) => ({ type: "custom", customType: GOAL_ENTRY, data })),
    ],
  });
  assert.deepEqual(empty.states(), [IDLE]);
});
