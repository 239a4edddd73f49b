// pipelinePrograms.mjs on its own: the next step and its prompt, what the validation accepts as
// input, and that it never throws.
import assert from "node:assert/strict";
import { test } from "node:test";

import { stagedModule } from "../support/folders.mjs";
import { GOAL_LIMITS } from "../support/generated.mjs";

const programs = await import(stagedModule("extensions", "pipelinePrograms.mjs"));
const { nextStepPrompt, validateProgramSchema } = programs;

const LIMITS = { maxCycles: 3, maxDurationSeconds: 600, maxDelegations: 1 };

function abc(overrides = {}) {
  return {
    id: "abc",
    name: "Três passos",
    description: "",
    limits: LIMITS,
    steps: [
      { id: "a", promptTemplate: "A {{objective}}", onFailure: { branchTo: "c" } },
      { id: "b", promptTemplate: "B {{previousStepId}}/{{previousOutcome}}" },
      { id: "c", promptTemplate: "C {{programName}} {{stepId}} {{1x}}" },
    ],
    ...overrides,
  };
}

const stepOf = (result) => (result === null ? null : result.stepId);

test("the steps follow the outcomes and the branches", () => {
  const program = abc();
  assert.equal(stepOf(nextStepPrompt(program, null, "passed")), "a");
  assert.equal(stepOf(nextStepPrompt(program, undefined)), "a");
  assert.equal(stepOf(nextStepPrompt(program, "a", "passed")), "b");
  assert.equal(stepOf(nextStepPrompt(program, "b", "passed")), "c");
  assert.equal(nextStepPrompt(program, "c", "passed"), null);
  assert.equal(stepOf(nextStepPrompt(program, "a", "failed")), "c");
  assert.equal(nextStepPrompt(program, "b", "failed"), null, "no branch: the run ends");

  const ends = abc();
  ends.steps[0] = { id: "a", promptTemplate: "A", onSuccess: { end: true } };
  assert.equal(nextStepPrompt(ends, "a", "passed"), null);
  assert.equal(
    stepOf(nextStepPrompt(JSON.stringify(ends), null)),
    "a",
    "program text is accepted too",
  );
});

test("the template is rendered once, and the objective is trimmed and cut", () => {
  const program = abc();
  assert.deepEqual(
    nextStepPrompt(program, null, undefined, {
      objective: "  corrigir {{stepId}} {{ objective }}  ",
    }),
    {
      stepId: "a",
      prompt: "A corrigir {{stepId}} {{ objective }}",
      truncated: false,
    },
  );
  assert.equal(nextStepPrompt(program, "a", "passed").prompt, "B a/passed");
  assert.equal(nextStepPrompt(program, "a", "failed").prompt, "C Três passos c {{1x}}");
  assert.equal(nextStepPrompt(program, null).prompt, "A ");
  const long = nextStepPrompt(program, null, undefined, { objective: "o".repeat(5000) });
  assert.equal(long.prompt, `A ${"o".repeat(4000)}`);
  assert.equal(long.truncated, false);
});

test("a rendered prompt of 9,000 characters is cut to 8,000", () => {
  const program = abc();
  program.steps[0] = { id: "a", promptTemplate: `${"p".repeat(7000)} {{objective}}` };
  const result = nextStepPrompt(program, null, undefined, { objective: "o".repeat(1999) });
  assert.equal(7000 + 1 + 1999, 9000);
  assert.equal(result.prompt.length, 8000);
  assert.equal(result.prompt, `${"p".repeat(7000)} ${"o".repeat(999)}`);
  assert.equal(result.truncated, true);
});

test("invalid programs, outcomes and steps raise their errors", () => {
  assert.throws(() => nextStepPrompt(abc({ id: "Bad" }), null), {
    name: "TypeError",
    message:
      "programa inválido: id “Bad” precisa ser um slug minúsculo (a-z, 0-9, hífen; até 64 caracteres)",
  });
  assert.throws(() => nextStepPrompt(abc(), "a", "skipped"), {
    name: "TypeError",
    message: 'resultado do step precisa ser "passed" ou "failed"',
  });
  assert.throws(() => nextStepPrompt(abc(), "z".repeat(100), "passed"), {
    name: "RangeError",
    message: `step “${"z".repeat(80)}” não existe no programa`,
  });
});

test("the validation takes text or values and never throws", () => {
  const cyclic = abc();
  cyclic.self = cyclic;
  const big = abc({ description: "d".repeat(524288) });
  const cases = [
    [null, ["o programa precisa ser um objeto JSON"]],
    [[abc()], ["o programa precisa ser um objeto JSON"]],
    ["null", ["o programa precisa ser um objeto JSON"]],
    [42, ["o programa precisa ser um objeto JSON"]],
    [cyclic, ["o programa não é serializável como JSON"]],
    [{ ...abc(), n: 10n }, ["o programa não é serializável como JSON"]],
    [big, ["programa excede 524288 caracteres"]],
    [" ".repeat(524289), ["programa excede 524288 caracteres"]],
  ];
  for (const [raw, errors] of cases) {
    const result = validateProgramSchema(raw);
    assert.equal(result.ok, false);
    assert.deepEqual(result.errors, errors);
  }
  assert.match(validateProgramSchema("{").errors[0], /^JSON inválido: /);
  const steps = abc({
    steps: [
      { id: "a", promptTemplate: "p", validators: "npm test" },
      { id: "b", promptTemplate: "p", validators: Array(6).fill("npm test") },
      { id: "c", promptTemplate: "p", validators: [1] },
      { id: "d", promptTemplate: "p", validators: [] },
    ],
  });
  assert.deepEqual(validateProgramSchema(steps).errors, [
    "steps[0].validators precisa ser uma lista de comandos",
    "steps[1].validators aceita no máximo 5 comandos",
    "steps[2].validators aceita apenas comandos em texto",
  ]);
  const kept = validateProgramSchema(
    abc({ steps: [{ id: "d", promptTemplate: "p", validators: [] }] }),
  );
  assert.deepEqual(kept.program.steps[0], { id: "d", promptTemplate: "p", validators: [] });
});

test("the constants are the ones the goal engine and the import use", () => {
  assert.deepEqual(programs.GOAL_ENGINE_CEILINGS, {
    maxCycles: GOAL_LIMITS.maxContinuations,
    minDurationSeconds: GOAL_LIMITS.minGoalDurationSeconds,
    maxDurationSeconds: GOAL_LIMITS.maxGoalDurationSeconds,
    maxDelegations: GOAL_LIMITS.maxGoalDelegations,
    maxObjectiveChars: GOAL_LIMITS.maxObjectiveChars,
  });
  assert.equal(programs.PIPELINE_SCHEMA_VERSION, 1);
  assert.deepEqual(programs.PROGRAM_LIMITS, {
    maxSteps: 50,
    maxPromptTemplateChars: 8000,
    maxNameChars: 200,
    maxDescriptionChars: 2000,
    maxSerializedChars: 524288,
    maxVariableChars: 4000,
  });
  assert.deepEqual(programs.TEMPLATE_VARIABLES, [
    "objective",
    "programName",
    "stepId",
    "previousStepId",
    "previousOutcome",
  ]);
  assert.deepEqual(programs.STEP_OUTCOMES, ["passed", "failed"]);
  assert.ok(Object.isFrozen(programs.PROGRAM_LIMITS));
});
