// @ts-check
// Independent validation of a finished goal with real validators (`node --test`) in temporary
// projects: its record, its interruption, the folder checks, the staleness check at `status` and
// the manual confirmation.
import assert from "node:assert/strict";
import { existsSync, readFileSync, renameSync, symlinkSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { tempDir, writeFiles } from "../support/folders.mjs";
import { SPAWNER_FILES, groupMembers } from "../support/processes.mjs";
import { makeRepo } from "../support/repo.mjs";
import { GOAL_ENTRY, NOW, b64, goalEntries, startAgent, startGoal, useClock } from "./goal.mjs";

const OK = "node --test test/ok.test.mjs";
const BAD = "node --test test/bad.test.mjs";

function project() {
  return makeRepo({
    files: {
      "src/app.mjs": "export const answer = 42;\n",
      "test/ok.test.mjs": 'import { test } from "node:test";\ntest("ok", () => {});\n',
      "test/bad.test.mjs":
        'import { test } from "node:test";\ntest("bad", () => { throw new Error("falhou"); });\n',
      ...SPAWNER_FILES,
    },
  });
}

/**
 * An agent in `root` whose goal, with these validators, the model declared complete.
 * @param {string} root @param {string} validators
 */
async function completedGoal(root, validators) {
  const agent = await startAgent(root);
  await startGoal(agent, validators === "" ? "" : `--validators64=${b64(validators)}`);
  await agent.callTool("ruvo_roruvo_goal_progress", { status: "complete", summary: "Pronto" });
  agent.clear();
  return agent;
}

test("passing validators give a validated goal with the workspace's fingerprint", async (t) => {
  useClock(t);
  const root = project();
  const agent = await completedGoal(root, `${OK}\nnode src/app.mjs`);
  await agent.runCommand("/roruvo-goal validate");
  const states = agent.states();
  assert.deepEqual(
    states.map((state) => state.status),
    ["validation-running", "validated"],
  );
  assert.deepEqual(states[0].validation, {
    status: "running",
    cwd: root,
    startedAt: NOW,
    results: [],
  });
  const { validation } = states[1];
  assert.deepEqual(Object.keys(validation), [
    "status",
    "cwd",
    "startedAt",
    "finishedAt",
    "results",
    "aborted",
    "passed",
    "workspaceFingerprint",
  ]);
  assert.deepEqual(
    [validation.status, validation.cwd, validation.aborted, validation.passed],
    ["passed", root, false, true],
  );
  assert.deepEqual(
    validation.results.map((/** @type {{ command: string, exitCode: number }} */ r) => [
      r.command,
      r.exitCode,
    ]),
    [
      [OK, 0],
      ["node src/app.mjs", 0],
    ],
  );
  assert.equal(validation.workspaceFingerprint.algorithm, "sha256");
  assert.match(validation.workspaceFingerprint.digest, /^[0-9a-f]{64}$/);
  assert.equal(states[1].pauseReason, undefined);
  assert.deepEqual(agent.messages(), [
    [
      "info",
      "Validação independente concluída: comandos aprovados e estado do workspace registrado.",
    ],
  ]);

  // Files under skipped folders may change; a project file may not.
  for (const [file, status] of [
    ["node_modules/pkg/index.js", "validated"],
    [".git/velmo-note", "validated"],
    ["dist/app.js", "validated"],
    ["src/app.mjs", "validation-stale"],
  ]) {
    agent.clear();
    writeFiles(root, { [file]: "export const answer = 43;\n" });
    await agent.runCommand("/roruvo-goal status");
    assert.deepEqual(
      agent.states().map((state) => state.status),
      status === "validated" ? ["validated"] : ["validation-stale", "validation-stale"],
      file,
    );
  }
  const stale = agent.lastState();
  const reason =
    "Os arquivos do projeto mudaram desde a validação. Execute os validadores novamente antes de considerar o objetivo pronto.";
  assert.deepEqual(stale.validation, {
    ...validation,
    status: "stale",
    passed: false,
    error: reason,
  });
  assert.equal(stale.pauseReason, reason);

  // A stale goal can be validated again.
  agent.clear();
  await agent.runCommand("/roruvo-goal validate");
  assert.equal(agent.lastState().status, "validated");
});

test("a failing validator, a workspace holding a link and a runner that cannot start", async () => {
  const root = project();
  const failing = await completedGoal(root, `${OK}\n${BAD}\n${OK}`);
  await failing.runCommand("/roruvo-goal validate");
  const failed = failing.lastState();
  assert.equal(failed.status, "validation-failed");
  assert.deepEqual(
    [
      failed.validation.status,
      failed.validation.passed,
      failed.validation.results.length,
      failed.validation.error,
    ],
    ["failed", false, 2, undefined],
  );
  assert.match(failed.validation.results[1].output, /falhou/);
  assert.equal(
    failed.pauseReason,
    "Um ou mais comandos de validação falharam; corrija e execute a validação novamente.",
  );
  assert.deepEqual(failing.messages(), [
    [
      "warning",
      "Validação independente falhou. Consulte os comandos e resultados registrados no painel.",
    ],
  ]);

  const linked = project();
  symlinkSync("src/app.mjs", path.join(linked, "atalho.mjs"));
  const withLink = await completedGoal(linked, OK);
  await withLink.runCommand("/roruvo-goal validate");
  const reason =
    "Os comandos passaram, mas o Roruvo não conseguiu registrar o estado dos arquivos: Não foi possível provar o workspace: link simbólico não suportado em atalho.mjs.";
  const notProven = withLink.lastState();
  assert.deepEqual(
    [
      notProven.status,
      notProven.validation.passed,
      notProven.validation.error,
      notProven.pauseReason,
    ],
    ["validation-failed", true, reason, reason],
  );
  assert.equal(notProven.validation.workspaceFingerprint, undefined);
  assert.deepEqual(withLink.messages(), [["warning", reason]]);

  // A stored record whose validator the runner refuses: the run cannot start.
  const refused = await completedGoal(project(), OK);
  const last = /** @type {Record<string, unknown>} */ (refused.entries.at(-1)?.data);
  refused.entries.push({
    type: "custom",
    customType: GOAL_ENTRY,
    data: { ...last, validators: ["rm -rf src"] },
  });
  await refused.runCommand("/roruvo-goal validate");
  const notStarted = refused.lastState();
  const error =
    "Executável não permitido no verificador: rm. Permitidos: npm, pnpm, yarn, bun, node, cargo, go, pytest, vitest, tsc, dotnet.";
  assert.equal(notStarted.status, "validation-failed");
  assert.deepEqual(
    [notStarted.validation.status, notStarted.validation.results, notStarted.validation.error],
    ["failed", [], error],
  );
  assert.equal(notStarted.pauseReason, "A validação independente não pôde ser iniciada.");
  assert.deepEqual(refused.messages(), [
    ["warning", `Validação independente não iniciada: ${error}`],
  ]);
});

test("stop-validation kills the running command's process group and records the interruption", async () => {
  const root = project();
  const agent = await completedGoal(root, `node spawner.mjs\n${OK}`);
  await agent.runCommand("/roruvo-goal stop-validation");
  assert.deepEqual(agent.messages(), [["warning", "Não há validação independente em execução."]]);

  const running = agent.runCommand("/roruvo-goal validate");
  while (!existsSync(path.join(root, "pids.json"))) await sleep(20);
  const pids = JSON.parse(readFileSync(path.join(root, "pids.json"), "utf8"));
  assert.deepEqual(groupMembers(pids.leader).sort(), [pids.leader, pids.child].sort());

  // Meanwhile the goal answers: a second validation is refused, status reports the run.
  agent.clear();
  await agent.runCommand("/roruvo-goal validate");
  await agent.runCommand("/roruvo-goal status");
  assert.deepEqual(
    agent.states().map((state) => state.status),
    ["validation-running", "validation-running"],
  );
  assert.deepEqual(agent.messages(), [
    ["warning", "Só é possível validar um objetivo que o modelo declarou concluído."],
  ]);

  agent.clear();
  await agent.runCommand("/roruvo-goal stop-validation");
  assert.deepEqual(agent.messages(), [
    ["info", "Interrupção solicitada; encerrando o processo de validação e seus descendentes…"],
  ]);
  await running;
  assert.deepEqual(groupMembers(pids.leader), []);
  const stopped = agent.lastState();
  assert.equal(stopped.status, "validation-failed");
  assert.deepEqual(
    [
      stopped.validation.aborted,
      stopped.validation.passed,
      stopped.validation.results.length,
      stopped.validation.error,
    ],
    [true, false, 1, "Validação interrompida pelo usuário."],
  );
  assert.equal(
    stopped.pauseReason,
    "Validação interrompida pelo usuário; execute novamente quando quiser.",
  );
  assert.deepEqual(agent.messages().at(-1), [
    "warning",
    "Validação interrompida; consulte a saída parcial no painel.",
  ]);
  agent.clear();
  await agent.runCommand("/roruvo-goal stop-validation");
  assert.deepEqual(agent.messages(), [["warning", "Não há validação independente em execução."]]);
});

test("a run that ends after a fork recorded it as failed leaves the fork's record", async () => {
  const root = project();
  const agent = await completedGoal(root, "node spawner.mjs");
  const running = agent.runCommand("/roruvo-goal validate");
  while (!existsSync(path.join(root, "pids.json"))) await sleep(20);
  await agent.fork();
  const forked = agent.lastState();
  assert.equal(forked.status, "validation-failed");
  const entries = goalEntries(agent);
  agent.clear();
  await agent.runCommand("/roruvo-goal stop-validation");
  await running;
  assert.equal(goalEntries(agent), entries, "the interrupted run writes nothing over it");
  assert.deepEqual(agent.states(), []);
  assert.equal(
    agent.customData(GOAL_ENTRY).at(-1).validation.error,
    "A sessão foi alterada durante a validação; confira o resultado parcial e execute novamente.",
  );
});

test("validate refuses a goal not declared complete, without validators, or in a moved folder", async () => {
  const fresh = await startAgent(project());
  await startGoal(fresh, `--validators64=${b64(OK)}`);
  await fresh.runCommand("/roruvo-goal validate");
  assert.deepEqual(fresh.messages(), [
    ["warning", "Só é possível validar um objetivo que o modelo declarou concluído."],
  ]);
  assert.equal(fresh.states().length, 1);

  const bare = await completedGoal(project(), "");
  await bare.runCommand("/roruvo-goal validate");
  assert.deepEqual(bare.messages(), [
    ["warning", "Este objetivo não tem comandos de validação independente configurados."],
  ]);

  // The session's folder was moved away.
  const root = project();
  const moved = await completedGoal(root, OK);
  const entries = goalEntries(moved);
  renameSync(root, `${root}-movida`);
  await moved.runCommand("/roruvo-goal validate");
  const [[level, text]] = moved.messages();
  assert.equal(level, "warning");
  assert.ok(
    text.startsWith(
      "A pasta de trabalho do objetivo não está acessível; não executei os validadores. ",
    ),
    text,
  );
  assert.equal(goalEntries(moved), entries);

  // The session now names another folder than the goal's.
  const other = await completedGoal(project(), OK);
  other.entries[0] = { type: "session", cwd: tempDir() };
  await other.runCommand("/roruvo-goal validate");
  assert.deepEqual(other.messages(), [
    [
      "warning",
      "A pasta de trabalho mudou desde o início deste objetivo. Não executei os validadores.",
    ],
  ]);
  assert.equal(other.customData(GOAL_ENTRY).at(-1).status, "complete-pending-validation");
});

test("a validated goal without a fingerprint, or whose folder is gone, becomes stale", async () => {
  const root = project();
  const agent = await completedGoal(root, OK);
  await agent.runCommand("/roruvo-goal validate");
  const validated = agent.lastState();
  agent.entries.push({
    type: "custom",
    customType: GOAL_ENTRY,
    data: {
      ...validated,
      validation: { ...validated.validation, workspaceFingerprint: undefined },
    },
  });
  agent.clear();
  await agent.runCommand("/roruvo-goal status");
  const prefix = "Não foi possível confirmar que o workspace continua igual ao validado: ";
  assert.equal(
    agent.lastState().pauseReason,
    `${prefix}Esta validação não tem um fingerprint do workspace.`,
  );

  agent.entries.push({ type: "custom", customType: GOAL_ENTRY, data: validated });
  renameSync(root, `${root}-movida`);
  agent.clear();
  await agent.runCommand("/roruvo-goal status");
  assert.deepEqual(
    agent.states().map((state) => state.status),
    ["validation-stale", "validation-stale"],
  );
  assert.ok(agent.lastState().validation.error.startsWith(prefix));
});

test("confirm-manual records a manual review of a goal without validators", async (t) => {
  useClock(t);
  const agent = await completedGoal(tempDir(), "");
  await agent.runCommand("/roruvo-goal confirm-manual");
  const confirmed = agent.lastState();
  assert.deepEqual(
    [confirmed.status, confirmed.manualConfirmedAt, confirmed.pauseReason],
    ["manual-confirmed", NOW, undefined],
  );
  assert.deepEqual(agent.messages(), [
    ["info", "Revisão manual registrada em 15/01/2026, 09:00:00. Nenhum validador foi executado."],
  ]);

  agent.clear();
  await agent.runCommand("/roruvo-goal confirm-manual");
  assert.deepEqual(agent.messages(), [
    [
      "warning",
      "A revisão manual só pode ser confirmada após o modelo declarar a conclusão e antes de outra decisão final.",
    ],
  ]);
  assert.equal(agent.states().length, 1);

  const withValidators = await completedGoal(tempDir(), OK);
  await withValidators.runCommand("/roruvo-goal confirm-manual");
  assert.deepEqual(withValidators.messages(), [
    [
      "warning",
      "Este objetivo tem validadores independentes configurados. Execute-os em vez de confirmar uma revisão manual.",
    ],
  ]);
  assert.equal(withValidators.lastState().status, "complete-pending-validation");
});
