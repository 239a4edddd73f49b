// @ts-check
// Pipeline programs run as consecutive goals: the lookup in the project and user scopes, the
// start, and the advance from step to step after each validation or manual confirmation. Program
// folders are written as the import writes them (program.json and manifest.json).
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { rmSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { tempDir, writeFiles } from "../support/folders.mjs";
import { GOAL_LIMITS } from "../support/generated.mjs";
import { makeRepo } from "../support/repo.mjs";
import { b64, goalEntries, startAgent } from "./goal.mjs";

const OK = "node --test test/ok.test.mjs";
const BAD = "node --test test/bad.test.mjs";
const LIMITS = { maxCycles: 3, maxDurationSeconds: 600, maxDelegations: 1 };

// The user scope's folder; the extension reads it when it loads.
const agentDir = tempDir("velmo-agent-");
process.env.ZU_CODING_AGENT_DIR = agentDir;
const userPrograms = path.join(agentDir, "pipelines");

function project() {
  return makeRepo({
    files: {
      "test/ok.test.mjs": 'import { test } from "node:test";\ntest("ok", () => {});\n',
      "test/bad.test.mjs":
        'import { test } from "node:test";\ntest("bad", () => { throw new Error("falhou"); });\n',
    },
  });
}

/** @param {string} root */
const projectPrograms = (root) => path.join(root, ".ruvo", "pipelines");

/**
 * Installs a program into a scope folder as the import does: program.json in the two-space form
 * with a line feed, and its manifest. `manifest: false` leaves the manifest out.
 * @param {string} scopeDir @param {Record<string, unknown>} program
 */
function install(scopeDir, program, { manifest = true } = {}) {
  const text = `${JSON.stringify(program, null, 2)}\n`;
  const id = String(program.id);
  writeFiles(path.join(scopeDir, id), { "program.json": text });
  if (!manifest) return;
  const hash = createHash("sha256").update(text).digest("hex");
  const record = {
    compatibility: "compatible",
    ignoredFields: [],
    importedAt: "2026-01-15T12:00:00.000Z",
    kind: "ruvo-studio-pipeline-import",
    programHash: hash,
    programId: id,
    programName: program.name,
    programSchemaVersion: 1,
    schema: 1,
    scope: scopeDir === userPrograms ? "user" : "project",
    sourceHash: hash,
    sourceHashAlgorithm: "sha256",
    sourcePath: `/home/voce/${id}.json`,
  };
  writeFiles(path.join(scopeDir, id), { "manifest.json": `${JSON.stringify(record, null, 2)}\n` });
}

/**
 * Three steps; a failed a branches to c. Steps carry `validators` where given.
 * @param {Record<string, string[]>} validators
 */
function threeSteps(validators = {}, id = "tres-passos") {
  const step = (/** @type {string} */ stepId, /** @type {object} */ extra = {}) => ({
    id: stepId,
    promptTemplate: `Passo {{stepId}} de {{programName}}: {{ objective }} (anterior: {{previousStepId}} {{previousOutcome}})`,
    ...(validators[stepId] ? { validators: validators[stepId] } : {}),
    ...extra,
  });
  return {
    schemaVersion: 1,
    id,
    name: "Três passos",
    description: "",
    limits: LIMITS,
    steps: [step("a", { onFailure: { branchTo: "c" } }), step("b"), step("c")],
  };
}

/**
 * `program start` in the agent, with the run's validators when given.
 * @param {import("../support/fakeZu.mjs").FakeAgent} agent @param {string} id
 */
function programStart(agent, id, objective = "Corrigir o login", validators = "") {
  const extra = validators === "" ? "" : ` --validators64=${b64(validators)}`;
  return agent.runCommand(
    `/roruvo-goal program start ${id} --objective64=${b64(objective)}${extra}`,
  );
}

/**
 * Plays each step's goal to its end: the model declares completion and the user validates (or
 * confirms, without validators). Answers the steps run, in order.
 * @param {import("../support/fakeZu.mjs").FakeAgent} agent
 */
async function playRun(agent) {
  const steps = [];
  for (let guard = 0; guard < 10 && agent.lastState().status === "active"; guard += 1) {
    const goal = agent.lastState();
    steps.push(goal.program.currentStepId);
    await agent.callTool("ruvo_roruvo_goal_progress", { status: "complete", summary: "Pronto" });
    await agent.runCommand(
      goal.validators ? "/roruvo-goal validate" : "/roruvo-goal confirm-manual",
    );
  }
  return steps;
}

test("steps follow the validations: on, branched on failure, or ended", async () => {
  /** @type {[string, Record<string, string[]>, string[], string][]} */
  const cases = [
    ["all pass", { a: [OK], b: [OK], c: [OK] }, ["a", "b", "c"], "validated"],
    ["a fails", { a: [BAD], b: [OK], c: [OK] }, ["a", "c"], "validated"],
    ["b fails", { a: [OK], b: [BAD], c: [OK] }, ["a", "b"], "validation-failed"],
  ];
  for (const [name, validators, visited, lastStatus] of cases) {
    const root = project();
    install(projectPrograms(root), threeSteps(validators));
    const agent = await startAgent(root);
    agent.clear();
    await programStart(agent, "tres-passos");
    assert.deepEqual(
      agent.messages(),
      [["info", 'Programa "Três passos" iniciado (step 1: a).']],
      name,
    );
    assert.deepEqual(await playRun(agent), visited, name);
    assert.equal(agent.lastState().status, lastStatus, name);
    const concluded = ["info", 'Programa "Três passos" concluído: não há mais steps.'];
    assert.equal(
      agent.messages().some(([level, text]) => level === concluded[0] && text === concluded[1]),
      lastStatus === "validated",
      `${name}: the end is told after a passed step only`,
    );
    assert.equal(agent.userMessages.length, visited.length, `${name}: one initial prompt per step`);
  }
});

test("each step's goal: the rendered prompt, the program's budgets and the run's state", async () => {
  const root = project();
  install(projectPrograms(root), threeSteps({ a: [BAD] }));
  const agent = await startAgent(root);
  await programStart(agent, "tres-passos", "  Corrigir {{stepId}}  ", OK);
  const first = agent.lastState();
  assert.equal(first.objective, "Passo a de Três passos: Corrigir {{stepId}} (anterior:  )");
  assert.deepEqual(
    [
      first.cwd,
      first.validators,
      first.maxContinuations,
      first.maxDelegations,
      first.maxDurationSeconds,
    ],
    [root, [BAD], 3, 1, 600],
  );
  assert.deepEqual(Object.keys(first.program), [
    "programId",
    "program",
    "currentStepId",
    "rootObjective",
    "validators",
  ]);
  assert.deepEqual(
    [
      first.program.programId,
      first.program.currentStepId,
      first.program.rootObjective,
      first.program.validators,
    ],
    ["tres-passos", "a", "Corrigir {{stepId}}", [OK]],
  );
  assert.match(agent.userMessages[0], /\n\nOBJETIVO:\nPasso a de Três passos: /);
  assert.match(agent.userMessages[0], /orçamento de até 1 tarefas nativas por objetivo/);

  await agent.callTool("ruvo_roruvo_goal_progress", { status: "complete", summary: "Pronto" });
  agent.clear();
  await agent.runCommand("/roruvo-goal validate");
  const next = agent.lastState();
  assert.notEqual(next.id, first.id);
  assert.equal(next.objective, "Passo c de Três passos: Corrigir {{stepId}} (anterior: a failed)");
  assert.deepEqual(
    [
      next.status,
      next.validators,
      next.maxContinuations,
      next.program.currentStepId,
      next.program.previousOutcome,
    ],
    ["active", [OK], 3, "c", "failed"],
    "a step without validators of its own takes the run's",
  );
  assert.deepEqual(agent.messages(), [
    [
      "warning",
      "Validação independente falhou. Consulte os comandos e resultados registrados no painel.",
    ],
    ["info", 'Programa "Três passos": avançando para o step "c".'],
  ]);

  // The run travels in the record: a restart resumes it.
  const restarted = await agent.restart();
  await restarted.runCommand("/roruvo-goal resume");
  assert.deepEqual(await playRun(restarted), ["c"]);
});

test("a passing step with onSuccess.end ends the run; a step with no validators needs a manual review", async () => {
  const root = project();
  const base = threeSteps({ a: [] }, "curto");
  const program = {
    ...base,
    steps: [{ ...base.steps[0], onSuccess: { end: true } }, ...base.steps.slice(1)],
  };
  install(projectPrograms(root), program);
  const agent = await startAgent(root);
  await programStart(agent, "curto", "Corrigir", OK);
  assert.equal(
    agent.lastState().validators,
    undefined,
    "an empty list of its own holds over the run's",
  );
  await agent.callTool("ruvo_roruvo_goal_progress", { status: "complete", summary: "Pronto" });
  agent.clear();
  await agent.runCommand("/roruvo-goal validate");
  assert.deepEqual(agent.messages(), [
    ["warning", "Este objetivo não tem comandos de validação independente configurados."],
  ]);
  agent.clear();
  await agent.runCommand("/roruvo-goal confirm-manual");
  assert.equal(agent.lastState().status, "manual-confirmed");
  assert.deepEqual(agent.messages().at(-1), [
    "info",
    'Programa "Três passos" concluído: não há mais steps.',
  ]);
});

test("a project program shadows the user's only when its folder is a complete program", async () => {
  const root = project();
  const user = { ...threeSteps({}, "revisao"), name: "Do usuário" };
  const inProject = { ...threeSteps({}, "revisao"), name: "Do projeto" };
  install(userPrograms, user);
  install(projectPrograms(root), inProject);
  const agent = await startAgent(root);
  await programStart(agent, "revisao");
  assert.equal(agent.lastState().program.program.name, "Do projeto");
  await agent.runCommand("/roruvo-goal stop");

  // Edited into an invalid document: refused, although the user's is valid.
  install(projectPrograms(root), { ...inProject, limits: { ...LIMITS, maxCycles: 99 } });
  agent.clear();
  const entries = goalEntries(agent);
  await programStart(agent, "revisao");
  const file = path.join(projectPrograms(root), "revisao", "program.json");
  assert.deepEqual(agent.messages(), [
    [
      "warning",
      `programa importado está inválido (${file}): limits.maxCycles (99) excede o teto do Goal Engine (${GOAL_LIMITS.maxContinuations})`,
    ],
  ]);
  assert.equal(goalEntries(agent), entries);

  // A folder the Pipelines list would not show (no manifest) shadows nothing.
  rmSync(path.join(projectPrograms(root), "revisao", "manifest.json"));
  await programStart(agent, "revisao");
  assert.equal(agent.lastState().program.program.name, "Do usuário");
});

test("without the agent folder's variable, the user scope lies in the home folder", async () => {
  const saved = { ZU_CODING_AGENT_DIR: process.env.ZU_CODING_AGENT_DIR, HOME: process.env.HOME };
  const home = tempDir("velmo-home-");
  install(path.join(home, ".ruvo", "agent", "pipelines"), {
    ...threeSteps({}, "de-casa"),
    name: "De casa",
  });
  process.env.ZU_CODING_AGENT_DIR = "";
  process.env.HOME = home;
  delete process.env.USERPROFILE;
  try {
    const agent = await startAgent(project());
    await programStart(agent, "de-casa");
    assert.equal(agent.lastState().program.program.name, "De casa");
  } finally {
    Object.assign(process.env, saved);
  }
});

test("program start refuses bad input and persists nothing", async () => {
  const root = project();
  install(projectPrograms(root), threeSteps());
  const agent = await startAgent(root);
  const usage = "Uso: /roruvo-goal program start <programId> --objective64=<base64>";
  const startUsage = `${usage} [--validators64=<base64>]`;
  /** @type {[string, string][]} */
  const cases = [
    ["program", usage],
    [`program lista --objective64=${b64("x")}`, usage],
    ["program start", startUsage],
    ["program start tres-passos", startUsage],
    [`program start tres-passos --objective64=${b64("  ")}`, startUsage],
    [`program start --objective64=${b64("x")}`, startUsage],
    [`program start Tres_Passos --objective64=${b64("x")}`, "id de programa inválido: Tres_Passos"],
    [
      `program start nao-existe --objective64=${b64("x")}`,
      'programa "nao-existe" não encontrado. Importe-o primeiro pela aba Pipelines.',
    ],
    [
      `program start tres-passos --objective64=${b64("x")} --validators64=${b64("node -e 1")}`,
      "Validadores inválidos: O verificador não aceita execução inline; use um script de teste versionado no projeto.",
    ],
  ];
  for (const [args, message] of cases) {
    agent.clear();
    await agent.runCommand(`/roruvo-goal ${args}`);
    assert.deepEqual(agent.messages(), [["warning", message]], args);
    assert.deepEqual(agent.states(), [], args);
  }
  assert.equal(goalEntries(agent), 0);

  await agent.runCommand(`/roruvo-goal start Outro`);
  agent.clear();
  await programStart(agent, "tres-passos");
  assert.deepEqual(agent.messages(), [
    [
      "warning",
      "Já existe um objetivo ativo nesta sessão. Pause ou pare antes de iniciar um programa.",
    ],
  ]);
  assert.equal(agent.lastState().objective, "Outro");
});

test("a step's own delegation limit holds: 0 blocks the first task", async () => {
  const root = project();
  install(projectPrograms(root), {
    ...threeSteps({}, "sem-tarefas"),
    limits: { ...LIMITS, maxDelegations: 0 },
  });
  const agent = await startAgent(root);
  await programStart(agent, "sem-tarefas");
  assert.equal(agent.lastState().maxDelegations, 0);
  assert.match(agent.userMessages[0], /orçamento de até 0 tarefas nativas por objetivo/);
  const reason =
    "Este objetivo permite no máximo 0 tarefa(s) delegada(s); o orçamento restante é 0. Continue sem criar mais subagentes.";
  assert.deepEqual(await agent.nativeToolCall("task", { tasks: [{}] }), { block: true, reason });
  await agent.callTool("ruvo_roruvo_goal_progress", { status: "progress", summary: "Li o código" });
  assert.match(String(await agent.endTurn()), /Orçamento nativo task: 0 \/ 0\./);
});
