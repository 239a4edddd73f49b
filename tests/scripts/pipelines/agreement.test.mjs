// The import (native) and the goal extension (pipelinePrograms.mjs) must agree on what a program
// is: a program imported today must start tomorrow. Each document of the corpus gets both
// verdicts; where the two validations are meant to differ, the case says how.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";

import { stagedModule } from "../support/folders.mjs";

const { validateProgramSchema } = await import(stagedModule("extensions", "pipelinePrograms.mjs"));

const LIMITS = { maxCycles: 3, maxDurationSeconds: 600, maxDelegations: 1 };
const STEP = { id: "a", promptTemplate: "Faça {{objective}}" };

// A valid program's JSON text with `changes` applied (a value of undefined removes the key).
function program(changes = {}) {
  const doc = {
    id: "fix-bug",
    name: "Corrigir",
    description: "d",
    limits: LIMITS,
    steps: [STEP],
    ...changes,
  };
  for (const [key, value] of Object.entries(changes)) if (value === undefined) delete doc[key];
  return JSON.stringify(doc);
}
function withSteps(steps) {
  return program({ steps });
}
// Replaces the first occurrence of `from` in a valid program's text: for number forms that
// JSON.stringify cannot write (6.0, 1e0).
function edited(from, to) {
  const text = program();
  assert.ok(text.includes(from));
  return text.replace(from, to);
}

// Both validations give the same verdict and, when valid, the same program.
const AGREE = [
  ["valid", program()],
  ["schemaVersion 1", program({ schemaVersion: 1 })],
  ["schemaVersion 2", program({ schemaVersion: 2 })],
  ["missing id", program({ id: undefined })],
  ["missing steps", program({ steps: undefined })],
  ["id reserved", program({ id: "com1" })],
  ["id com10", program({ id: "com10" })],
  ["id with capital", program({ id: "Fix-it" })],
  ["id of 65", program({ id: "a".repeat(65) })],
  ["id of 64", program({ id: "a".repeat(64) })],
  ["blank name", program({ name: " \u2003\u2028 " })],
  ["name with White_Space around", program({ name: "\u00a0 Nome \u3000\n" })],
  ["name of 201", program({ name: "n".repeat(201) })],
  ["name of 200 two-byte", program({ name: "é".repeat(200) })],
  ["description of 2001", program({ description: "d".repeat(2001) })],
  ["description not text", program({ description: 5 })],
  ["maxCycles 0", program({ limits: { ...LIMITS, maxCycles: 0 } })],
  ["maxDurationSeconds 7201", program({ limits: { ...LIMITS, maxDurationSeconds: 7201 } })],
  ["maxDelegations -1", program({ limits: { ...LIMITS, maxDelegations: -1 } })],
  ["maxDelegations 2^63", edited('"maxDelegations":1', '"maxDelegations":9223372036854775808')],
  ["maxCycles 1.5", edited('"maxCycles":3', '"maxCycles":1.5')],
  ["limits missing a key", program({ limits: { maxCycles: 99, maxDurationSeconds: 1 } })],
  ["limits not an object", program({ limits: [] })],
  ["unknown keys", program({ zeta: 1, run: "x", alpha: 2, limits: { ...LIMITS, extra: true } })],
  ["no steps", withSteps([])],
  [
    "51 steps",
    withSteps(Array.from({ length: 51 }, (_, i) => ({ id: `s${i}`, promptTemplate: "p" }))),
  ],
  [
    "50 steps",
    withSteps(Array.from({ length: 50 }, (_, i) => ({ id: `s${i}`, promptTemplate: "p" }))),
  ],
  ["step not an object", withSteps([STEP, "b"])],
  ["step without id", withSteps([{ promptTemplate: "p" }])],
  ["duplicate step", withSteps([STEP, { id: "b", promptTemplate: "p" }, STEP])],
  ["template blank", withSteps([{ id: "a", promptTemplate: " \n\t " }])],
  ["template of 8001", withSteps([{ id: "a", promptTemplate: "x".repeat(8001) }])],
  [
    "template trimmed",
    withSteps([{ id: "a", promptTemplate: "  Reproduza {{ objective }} em {{stepId}}\n" }]),
  ],
  ["unknown variable", withSteps([{ id: "a", promptTemplate: "{{Objective}} {{foo}} {{foo}}" }])],
  [
    "branch forward",
    withSteps([
      { ...STEP, onFailure: { branchTo: "c" } },
      { id: "b", promptTemplate: "p" },
      { id: "c", promptTemplate: "q" },
    ]),
  ],
  ["branch to itself", withSteps([{ ...STEP, onFailure: { branchTo: "a" } }])],
  [
    "branch backwards",
    withSteps([STEP, { id: "b", promptTemplate: "p", onFailure: { branchTo: "a" } }]),
  ],
  ["branch to a missing step", withSteps([{ ...STEP, onFailure: { branchTo: "zz" } }])],
  ["branch not text", withSteps([{ ...STEP, onFailure: { branchTo: 1 } }])],
  [
    "onSuccess end",
    withSteps([
      { ...STEP, onSuccess: { end: true, x: 1 } },
      { id: "b", promptTemplate: "p" },
    ]),
  ],
  ["onSuccess end false", withSteps([{ ...STEP, onSuccess: { end: false } }])],
  ["onSuccess empty", withSteps([{ ...STEP, onSuccess: {} }])],
  // The later of two equal keys holds on both sides.
  ["repeated key", '{"id":"Bad",' + program().slice(1)],
  ["not JSON", "{"],
  ["not an object", "[1]"],
  ["escapes", program({ name: 'Aspas " barra \\ controle \u0001 / não-ASCII ✓' })],
];

// Each difference the run-time validation is meant to have, with the verdict of each side.
const DIFFER = [
  // Lengths count UTF-16 code units at run time: 150 astral characters are 300 units.
  [
    "name of 150 astral characters",
    program({ name: "😀".repeat(150) }),
    { native: true, js: false },
  ],
  // A limit written with a zero fraction is a safe integer at run time.
  ["maxCycles 6.0", edited('"maxCycles":3', '"maxCycles":6.0'), { native: false, js: true }],
  // The same holds for the version, which JSON.parse reads as the number 1.
  ["schemaVersion 1.0", edited('{"id"', '{"schemaVersion":1.0,"id"'), { native: false, js: true }],
  // Step validators are dropped by the import and parsed at run time.
  [
    "invalid step validators",
    withSteps([{ ...STEP, validators: ["rm -rf /"] }]),
    { native: true, js: false },
  ],
  // The run-time placeholder pattern finds {{x}} inside {{{x}}}; the import's byte scan does not.
  [
    "braces around a placeholder",
    withSteps([{ id: "a", promptTemplate: "{{{x}}}" }]),
    { native: true, js: false },
  ],
];

function nativeVerdicts(documents) {
  const binary = process.env.VELMO_PIPELINE_VERDICT;
  assert.ok(binary, "VELMO_PIPELINE_VERDICT is not set: run the script tests through ctest");
  return JSON.parse(execFileSync(binary, { input: JSON.stringify(documents), encoding: "utf8" }));
}

const verdicts = nativeVerdicts([...AGREE, ...DIFFER].map(([, doc]) => doc));
const nativeOf = (index) => verdicts[index];

test("both validations give the same verdict and the same program", () => {
  assert.ok(AGREE.length + DIFFER.length >= 40);
  AGREE.forEach(([name, doc], index) => {
    const native = nativeOf(index);
    const js = validateProgramSchema(doc);
    assert.equal(
      js.ok,
      native.ok,
      `${name}: native ${JSON.stringify(native.errors)} js ${JSON.stringify(js.errors)}`,
    );
    if (native.ok) assert.deepEqual(js.program, JSON.parse(native.program), name);
  });
  // Both sides found valid and invalid documents, so the comparison says something.
  assert.ok(verdicts.some((v) => v.ok) && verdicts.some((v) => !v.ok));
});

test("every program.json the import writes starts at run time as the same program", () => {
  // The documents meant to agree; the listed differences are checked below.
  for (const verdict of verdicts.slice(0, AGREE.length).filter((v) => v.ok)) {
    assert.ok(verdict.program.endsWith("}\n"));
    const js = validateProgramSchema(verdict.program);
    assert.equal(js.ok, true, JSON.stringify(js.errors));
    assert.deepEqual(js.warnings, []);
    assert.deepEqual(js.program, JSON.parse(verdict.program));
  }
});

test("each listed difference gives the verdicts it should", () => {
  DIFFER.forEach(([name, doc, expected], offset) => {
    const native = nativeOf(AGREE.length + offset);
    assert.equal(native.ok, expected.native, `${name}: native ${JSON.stringify(native.errors)}`);
    assert.equal(validateProgramSchema(doc).ok, expected.js, name);
  });
  const validators = validateProgramSchema(
    withSteps([{ ...STEP, validators: ["npm test", "  node --test  "] }]),
  );
  assert.deepEqual(validators.program.steps[0].validators, ["npm test", "node --test"]);
  assert.deepEqual(validators.warnings, []);
});

test("warnings follow the document's key order at run time and byte order on import", () => {
  const doc = program({ zeta: 1, run: "x", alpha: 2 });
  const native = nativeVerdicts([doc])[0];
  assert.deepEqual(
    native.warnings.map((w) => w.match(/`([^`]+)`/)[1]),
    ["alpha", "run", "zeta"],
  );
  assert.deepEqual(validateProgramSchema(doc).warnings, [
    "campo desconhecido `zeta` ignorado",
    "campo executável `run` ignorado: importar um programa nunca executa comandos, hooks ou tarefas",
    "campo desconhecido `alpha` ignorado",
  ]);
});

test("a missing id or name gives only the missing-field error at run time", () => {
  const js = validateProgramSchema(program({ id: undefined, name: undefined }));
  assert.deepEqual(js.errors, [
    "campo obrigatório `id` ausente",
    "campo obrigatório `name` ausente",
  ]);
  const native = nativeVerdicts([program({ id: undefined, name: undefined })])[0];
  assert.deepEqual(native.errors, [
    "campo obrigatório `id` ausente",
    "campo obrigatório `name` ausente",
    "id precisa ser texto",
    "name precisa ser texto",
  ]);
});
