// Worker prompts pinned by golden files (tests/scripts/prompts/golden). After a deliberate change
// of wording, VELMO_UPDATE_GOLDEN=1 rewrites them; review the difference before committing.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { test } from "node:test";

import { stagedModule } from "../support/folders.mjs";

const { buildParallelWorkerObjective, BUILDER_REVIEW_ROLES } = await import(
  stagedModule("parallel-host", "parallelIntegrator.mjs")
);
const { BUILDER_ROLES } = await import(stagedModule("parallel-host", "limits.gen.mjs"));

const ROLES = [
  "product",
  "design",
  "planning",
  "implementation",
  "review",
  "testing",
  "frontend",
  "backend",
  "seo",
  "accessibility",
  "security",
  "research",
  "documentation",
];
const WRITER_A = "a".repeat(40);
const WRITER_B = "B".repeat(64);

function matchesGolden(name, text) {
  const file = new URL(`golden/${name}`, import.meta.url);
  if (process.env.VELMO_UPDATE_GOLDEN === "1") writeFileSync(file, text);
  assert.equal(text, readFileSync(file, "utf8"), `golden/${name}`);
}

test("a writer with goal context, playbooks, prerequisites, handoff and scope", () => {
  const prompt = buildParallelWorkerObjective(
    "Implemente o formulário de cadastro.",
    ["src/form.ts", "  ", "src/form.test.ts", 7, "x".repeat(300)],
    ["t1", "", "t2"],
    "implementation",
    {
      objective: "  Cadastro de clientes  ",
      criteria: "Validação no envio",
      checkpoint: " ",
      evidence: ["e1", "e2", "  ", "e3", "e4", " e5 ", 9],
      ignored: "not a field",
    },
    [
      {
        taskId: "t1",
        role: "product",
        model: "m1",
        outputMode: "analysis",
        reply: "  Critérios definidos.  ",
      },
      { taskId: "t2", role: "design", commit: WRITER_A, outputMode: "changes", reply: "" },
      { taskId: "t3", reply: "not a prerequisite" },
      { taskId: "t1", reply: "   " },
    ],
    {
      outputMode: "changes",
      playbooks: [
        { id: "04-frontend-integration", content: "Passo 1." },
        { id: "extra", content: "Passo 2." },
      ],
    },
  );
  matchesGolden("writer.txt", prompt);
  assert.ok(
    prompt.endsWith("Não faça commit se realmente não houve nenhuma alteração de arquivo."),
  );
});

test("a reviewer gets the candidate block when its handoff carries a writer commit", () => {
  const reports = [
    {
      taskId: "t1",
      role: "implementation",
      commit: WRITER_A,
      outputMode: "changes",
      reply: "feito",
    },
    {
      taskId: "t2",
      role: "frontend",
      commit: WRITER_B,
      outputMode: "changes",
      reply: "feito também",
    },
    {
      taskId: "t3",
      role: "research",
      commit: "c".repeat(40),
      outputMode: "analysis",
      reply: "análise",
    },
  ];
  const prompt = buildParallelWorkerObjective(
    "Revise o lote.",
    [],
    ["t1", "t2", "t3"],
    "review",
    null,
    reports,
    {
      outputMode: "analysis",
    },
  );
  matchesGolden("reviewer.txt", prompt);
  const candidateBlock = prompt.split("\n\n").find((block) => block.startsWith("SHA candidato"));
  assert.equal(candidateBlock.split(WRITER_B).length - 1, 2);

  for (const role of BUILDER_REVIEW_ROLES) {
    const withoutCommit = buildParallelWorkerObjective("Revise.", [], ["t3"], role, null, reports, {
      outputMode: "analysis",
    });
    assert.ok(!withoutCommit.includes("SHA candidato desta rodada"), role);
  }
  const writer = buildParallelWorkerObjective(
    "Escreva.",
    [],
    ["t1"],
    "implementation",
    null,
    reports,
  );
  assert.ok(!writer.includes("SHA candidato desta rodada"));
});

test("an analysis worker is told to change nothing and ends with the no-commit rule", () => {
  const prompt = buildParallelWorkerObjective(
    "Pesquise as opções de cache.",
    ["docs/cache.md"],
    [],
    "research",
    {},
    [],
    {
      outputMode: "analysis",
    },
  );
  matchesGolden("analysis.txt", prompt);
  assert.ok(
    prompt.endsWith("Não faça git add nem git commit. Entregue o parecer no formato solicitado."),
  );
});

test("the thirteen role instructions", () => {
  // The golden file's order; the roles are the back end's table, each with its own lines.
  assert.deepEqual([...ROLES].sort(), [...BUILDER_ROLES].sort());
  const text = ROLES.map((role) => {
    const prompt = buildParallelWorkerObjective("OBJETIVO", [], [], role, null, []);
    const [instructions, objective] = prompt.split("\n\n");
    assert.equal(objective, "OBJETIVO", role);
    assert.ok(instructions.startsWith("Papel neste lote: "), role);
    return `## ${role}\n${instructions}\n`;
  }).join("\n");
  matchesGolden("roles.txt", text);
  assert.ok(
    buildParallelWorkerObjective("OBJETIVO", [], [], "unknown", null, []).startsWith(
      "OBJETIVO\n\n",
    ),
  );
  assert.ok(
    buildParallelWorkerObjective("OBJETIVO", [], [], "__proto__", null, []).startsWith(
      "OBJETIVO\n\n",
    ),
  );
});

test("a prompt never begins with an option", () => {
  const prompt = buildParallelWorkerObjective(
    "--extension=/tmp/x.mjs faça algo",
    [],
    [],
    "unknown",
    { objective: " " },
    [],
  );
  assert.ok(prompt.startsWith("Tarefa do worker:\n\n--extension=/tmp/x.mjs faça algo\n\n"));
  const withRole = buildParallelWorkerObjective("--extension=x", [], [], "planning", null, []);
  assert.ok(withRole.startsWith("Papel neste lote: planejamento."));
});
