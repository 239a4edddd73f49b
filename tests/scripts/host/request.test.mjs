// The host's answer to bad requests and unusable repositories: exactly one failure result of the
// right stage and message, with `failed` listing the task ids only once the request was read.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { tempDir } from "../support/folders.mjs";
import { git, makeRepo } from "../support/repo.mjs";
import { assertOneResult, builderRequest, request, runHost } from "./host.mjs";

const BINARY = "/nonexistent/ruvo";
const FOLDER = "/nonexistent/project";
const plain = (overrides) => request(FOLDER, BINARY, overrides);
const builder = (overrides) => builderRequest(FOLDER, BINARY, overrides);
const task = (id, extra = {}) => ({
  id,
  objective: `Tarefa ${id}.`,
  outputMode: "changes",
  ...extra,
});
const tasksOf = (...ids) => ({ tasks: ids.map((id) => task(id)), taskIds: ids });
const branch = (id) => `ruvo-roruvo/goal-g1/task-${id}`;
const resume = {
  candidateCommit: "A".repeat(40),
  targetBaseCommit: "b".repeat(64),
  recoveryBranches: [branch("t1")],
};

const ids = (n) => Array.from({ length: n }, (_, i) => `t${i + 1}`);
const RAW = Symbol("raw");

// [case, input (RAW text or a request), message]
const refusals = [
  ["stdin null", [RAW, "null"], "Solicitação do Builder inválida."],
  ["stdin a number", [RAW, "7"], "Solicitação do Builder inválida."],
  ["goalId missing", plain({ goalId: undefined }), "ID do Builder inválido."],
  ["goalId with a leading dash", plain({ goalId: "-g" }), "ID do Builder inválido."],
  [
    "seven tasks with seven ids",
    plain({ ...tasksOf(...ids(7)), waves: [["t1"]] }),
    "O lote do Builder precisa conter de 2 a 6 tarefas correspondentes.",
  ],
  [
    "one task",
    plain({ ...tasksOf("t1"), waves: [["t1"]] }),
    "O lote do Builder precisa conter de 2 a 6 tarefas correspondentes.",
  ],
  [
    "six tasks with five ids",
    plain({ tasks: ids(6).map((id) => task(id)), taskIds: ids(5) }),
    "O lote do Builder precisa conter de 2 a 6 tarefas correspondentes.",
  ],
  [
    "repeated ids",
    plain({ tasks: [task("t1"), task("t1")], taskIds: ["t1", "t1"] }),
    "IDs de worker inválidos ou repetidos.",
  ],
  [
    "malformed id",
    plain({ tasks: [task("t1"), task("t 2")], taskIds: ["t1", "t 2"] }),
    "IDs de worker inválidos ou repetidos.",
  ],
  [
    "an objective of spaces",
    plain({ tasks: [task("t1"), task("t2", { objective: "   " })] }),
    "Tarefas inválidas ou fora da ordem persistida.",
  ],
  [
    "a task out of its persisted order",
    plain({ tasks: [task("t2"), task("t1")] }),
    "Tarefas inválidas ou fora da ordem persistida.",
  ],
  [
    "a task that is not an object",
    plain({ tasks: [task("t1"), "t2"] }),
    "Tarefas inválidas ou fora da ordem persistida.",
  ],
  [
    "no waves",
    plain({ waves: [] }),
    "Checkpoint sem ondas persistidas; retome a partir do Builder para criar uma nova rodada.",
  ],
  [
    "waves not a list",
    plain({ waves: "t1,t2" }),
    "Checkpoint sem ondas persistidas; retome a partir do Builder para criar uma nova rodada.",
  ],
  [
    "a wave of three",
    plain({ ...tasksOf("t1", "t2", "t3"), waves: [["t1", "t2", "t3"]] }),
    "Uma onda do Builder ultrapassa o limite de concorrência.",
  ],
  [
    "an empty wave",
    plain({ waves: [[], ["t1", "t2"]] }),
    "Uma onda do Builder ultrapassa o limite de concorrência.",
  ],
  [
    "a task named twice",
    plain({ waves: [["t1"], ["t1", "t2"]] }),
    "Ondas do Builder contêm uma tarefa desconhecida ou repetida.",
  ],
  [
    "an unknown task",
    plain({ waves: [["t1", "t9"]] }),
    "Ondas do Builder contêm uma tarefa desconhecida ou repetida.",
  ],
  [
    "a dependency inside one wave",
    plain({ tasks: [task("t1"), task("t2", { dependsOn: ["t1"] })] }),
    "As dependências persistidas não permitem iniciar esta onda.",
  ],
  [
    "a task in no wave",
    plain({ waves: [["t1"]] }),
    "As ondas não cobrem todas as tarefas persistidas.",
  ],
  [
    "an empty cwd",
    plain({ cwd: "" }),
    "A pasta do projeto ou o executável Ruvo não foi informado.",
  ],
  [
    "an empty binary",
    plain({ binary: "" }),
    "A pasta do projeto ou o executável Ruvo não foi informado.",
  ],
  [
    "a Builder graph without a reviewer",
    builder({ ...tasksOf("t1", "t2"), waves: [["t1", "t2"]] }),
    "Contrato do Builder inválido: writer-and-reviewer-required.",
  ],
  [
    'builderMode "true" with a builderResume',
    plain({ builderMode: "true", builderResume: resume }),
    "Somente um lote Builder pode retomar um candidato revisado.",
  ],
  [
    "a malformed checkpoint",
    builder({ builderResume: { ...resume, candidateCommit: "xyz" } }),
    "Checkpoint de recuperação do Builder inválido.",
  ],
  [
    "recovery branches of another goal",
    builder({ builderResume: { ...resume, recoveryBranches: ["ruvo-roruvo/goal-g2/task-t1"] } }),
    "Branches de recuperação não pertencem a este objetivo.",
  ],
];

describe("a refused request answers one host-error result with an empty failed list", async () => {
  const runs = await Promise.all(
    refusals.map(([, input]) =>
      runHost(Array.isArray(input) && input[0] === RAW ? input[1] : input),
    ),
  );
  refusals.forEach(([name, , message], index) => {
    test(name, () => {
      const run = runs[index];
      assertOneResult(run);
      assert.deepEqual(run.result, {
        ok: false,
        stage: "host-error",
        message,
        workers: [],
        merged: [],
        conflicted: [],
        failed: [],
        noop: [],
      });
    });
  });
});

test("stdin that is not JSON answers JSON.parse's own message", async () => {
  let expected;
  try {
    JSON.parse("{goal");
  } catch (error) {
    expected = error.message;
  }
  const run = await runHost("{goal");
  assertOneResult(run);
  assert.equal(run.result.stage, "host-error");
  assert.equal(run.result.message, expected);
  assert.deepEqual(run.result.failed, []);
});

test("requests that pass every check reach the repository", async () => {
  const passing = [
    // No reviewer, so Builder mode would refuse the contract: "true" runs a plain batch.
    plain({ builderMode: "true" }),
    // Waves after the sixth are not read, whatever they hold.
    plain({ ...tasksOf(...ids(6)), waves: [...ids(6).map((id) => [id]), ["t9", "t9", "t9"]] }),
  ];
  for (const input of passing) {
    const run = await runHost(input);
    assertOneResult(run);
    assert.equal(run.result.stage, "repo-check", JSON.stringify(input.waves));
  }
});

describe("repositories the host cannot use", async () => {
  const untracked = makeRepo();
  writeFileSync(path.join(untracked, "notes.txt"), "rascunho\n");
  const detached = makeRepo();
  git(detached, "checkout", "-q", "--detach", "HEAD");
  const empty = tempDir("velmo-empty-repo-");
  git(empty, "init", "-q", "-b", "main");
  const plainFolder = tempDir("velmo-not-repo-");
  mkdirSync(path.join(plainFolder, "src"));

  const cases = [
    [
      "an untracked file",
      untracked,
      "plan",
      "Há alterações rastreadas no workspace; a integração foi bloqueada para preservá-las.",
    ],
    [
      "a detached HEAD",
      detached,
      "plan",
      "O repositório está em HEAD destacado; a integração segura exige uma branch ativa.",
    ],
    [
      "a repository without commits",
      empty,
      "repo-check",
      "O repositório ainda não tem commits; worktrees exigem um commit base. O Roruvo não cria commits automaticamente.",
    ],
    [
      "a folder that is not a repository",
      plainFolder,
      "repo-check",
      "A pasta não é um repositório Git; o Roruvo não inicializa Git automaticamente. Use execução sequencial.",
    ],
    [
      "a folder that does not exist",
      FOLDER,
      "repo-check",
      "A pasta do projeto não existe ou não está acessível.",
    ],
  ];
  const runs = await Promise.all(cases.map(([, folder]) => runHost(request(folder, BINARY))));
  cases.forEach(([name, , stage, message], index) => {
    test(`${name}: stage ${stage}, every task failed with the message`, () => {
      const run = runs[index];
      assertOneResult(run);
      assert.deepEqual(run.result, {
        ok: false,
        stage,
        message,
        workers: [],
        merged: [],
        conflicted: [],
        failed: [
          { taskId: "t1", reason: message },
          { taskId: "t2", reason: message },
        ],
        noop: [],
      });
    });
  });
});
