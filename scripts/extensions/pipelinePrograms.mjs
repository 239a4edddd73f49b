// @ts-check
// Pipeline programs at run time: validation of a program document as the goal extension reads it
// from its folder, and the next step with its rendered prompt. Runs nothing: step validators are
// parsed and kept as display texts for the step's goal.
import { parseValidationCommands } from "./goalValidation.mjs";
import { GOAL_LIMITS, PIPELINE_PROGRAM_LIMITS, PIPELINE_SCHEMA_VERSION } from "./limits.gen.mjs";

/**
 * @typedef {{ maxCycles: number, maxDurationSeconds: number, maxDelegations: number }} ProgramLimits
 * @typedef {{ id?: string, promptTemplate?: string, validators?: string[],
 *   onFailure?: { branchTo: string }, onSuccess?: { end: true } }} ProgramStep
 * A step of a valid program has its id and its prompt.
 * @typedef {ProgramStep & { id: string, promptTemplate: string }} ValidStep
 * @typedef {{ schemaVersion: number, id: string | null, name: string | null,
 *   description: string | null, limits: ProgramLimits | null, steps: ValidStep[] }} Program
 * @typedef {{ label: string, index: number, target: string }} Branch
 * @typedef {{ ok: true, program: Program, warnings: string[] }
 *   | { ok: false, errors: string[], warnings: string[] }} ProgramValidation
 */

// What a program's limits may ask of the goal it runs: the goal's own limits.
export const GOAL_ENGINE_CEILINGS = Object.freeze({
  maxCycles: GOAL_LIMITS.maxContinuations,
  minDurationSeconds: GOAL_LIMITS.minGoalDurationSeconds,
  maxDurationSeconds: GOAL_LIMITS.maxGoalDurationSeconds,
  maxDelegations: GOAL_LIMITS.maxGoalDelegations,
  maxObjectiveChars: GOAL_LIMITS.maxObjectiveChars,
});
export { PIPELINE_SCHEMA_VERSION };
// The import's limits (the back end's, written by the build) and the cut of a template variable.
export const PROGRAM_LIMITS = Object.freeze({ ...PIPELINE_PROGRAM_LIMITS, maxVariableChars: 4000 });
export const TEMPLATE_VARIABLES = Object.freeze([
  "objective",
  "programName",
  "stepId",
  "previousStepId",
  "previousOutcome",
]);
export const STEP_OUTCOMES = Object.freeze(["passed", "failed"]);

export const ID_PATTERN = /^[a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?$/;
const RESERVED_IDS = new Set([
  "con",
  "prn",
  "aux",
  "nul",
  ...Array.from({ length: 9 }, (_, i) => `com${i + 1}`),
  ...Array.from({ length: 9 }, (_, i) => `lpt${i + 1}`),
]);
const PLACEHOLDER = /\{\{\s*([A-Za-z][A-Za-z0-9_]*)\s*\}\}/g;
const PROGRAM_KEYS = new Set(["schemaVersion", "id", "name", "description", "limits", "steps"]);
/** @type {("maxCycles" | "maxDurationSeconds" | "maxDelegations")[]} */
const LIMIT_KEYS = ["maxCycles", "maxDurationSeconds", "maxDelegations"];
const STEP_KEYS = new Set(["id", "promptTemplate", "validators", "onFailure", "onSuccess"]);
const EXECUTABLE_KEYS = new Set([
  "run",
  "shell",
  "command",
  "commands",
  "exec",
  "script",
  "scripts",
  "hook",
  "hooks",
  "task",
  "tasks",
  "uses",
  "env",
]);
const LIMIT_RANGES = {
  maxCycles: [1, GOAL_ENGINE_CEILINGS.maxCycles],
  maxDurationSeconds: [
    GOAL_ENGINE_CEILINGS.minDurationSeconds,
    GOAL_ENGINE_CEILINGS.maxDurationSeconds,
  ],
  maxDelegations: [0, GOAL_ENGINE_CEILINGS.maxDelegations],
};
const MAX_STEP_VALIDATORS = 5;
const QUOTED_CHARS = 80;

// Unicode White_Space at both ends, the same set the back end trims when it imports.
/** @param {string} text */
function trimWhiteSpace(text) {
  return text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, "");
}

/**
 * @param {unknown} value
 * @returns {value is Record<string, unknown>}
 */
function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/**
 * @param {object} object
 * @param {string} key
 */
function has(object, key) {
  return Object.prototype.hasOwnProperty.call(object, key);
}

/**
 * @param {object} object
 * @param {Set<string>} known
 * @param {string} prefix
 * @param {string[]} warnings
 */
function warnUnknownKeys(object, known, prefix, warnings) {
  for (const key of Object.keys(object)) {
    if (known.has(key)) continue;
    warnings.push(
      EXECUTABLE_KEYS.has(key)
        ? `campo executável \`${prefix}${key}\` ignorado: importar um programa nunca executa comandos, hooks ou tarefas`
        : `campo desconhecido \`${prefix}${key}\` ignorado`,
    );
  }
}

/**
 * @param {unknown} value
 * @param {string} label
 * @param {string[]} errors
 */
function checkId(value, label, errors) {
  if (typeof value !== "string") {
    errors.push(`${label} precisa ser texto`);
    return null;
  }
  if (!ID_PATTERN.test(value)) {
    errors.push(
      `${label} “${value.slice(0, QUOTED_CHARS)}” precisa ser um slug minúsculo (a-z, 0-9, hífen; até 64 caracteres)`,
    );
    return null;
  }
  if (RESERVED_IDS.has(value)) {
    errors.push(`${label} “${value}” é um nome reservado do sistema`);
    return null;
  }
  return value;
}

/**
 * @param {unknown} value
 * @param {string} label
 * @param {number} maxChars
 * @param {boolean} required
 * @param {string[]} errors
 */
function checkText(value, label, maxChars, required, errors) {
  if (typeof value !== "string") {
    errors.push(`${label} precisa ser texto`);
    return null;
  }
  const trimmed = trimWhiteSpace(value);
  if (required && trimmed === "") {
    errors.push(`${label} não pode ser vazio`);
    return null;
  }
  if (trimmed.length > maxChars) {
    errors.push(`${label} excede ${maxChars} caracteres`);
    return null;
  }
  return trimmed;
}

/**
 * @param {unknown} limits
 * @param {string[]} errors
 * @param {string[]} warnings
 * @returns {ProgramLimits | null}
 */
function checkLimits(limits, errors, warnings) {
  if (!isPlainObject(limits)) {
    errors.push("limits precisa ser um objeto");
    return null;
  }
  warnUnknownKeys(limits, new Set(LIMIT_KEYS), "limits.", warnings);
  const missing = LIMIT_KEYS.filter((key) => !has(limits, key));
  for (const key of missing) errors.push(`campo obrigatório \`limits.${key}\` ausente`);
  if (missing.length > 0) return null;
  /** @type {Partial<ProgramLimits>} */
  const out = {};
  for (const key of LIMIT_KEYS) {
    const value = limits[key];
    const [minimum, maximum] = LIMIT_RANGES[key];
    if (typeof value !== "number" || !Number.isSafeInteger(value))
      errors.push(`limits.${key} precisa ser um número inteiro`);
    else if (value < minimum) errors.push(`limits.${key} precisa ser no mínimo ${minimum}`);
    else if (value > maximum)
      errors.push(`limits.${key} (${value}) excede o teto do Goal Engine (${maximum})`);
    else out[key] = value;
  }
  return Object.keys(out).length === LIMIT_KEYS.length ? /** @type {ProgramLimits} */ (out) : null;
}

/**
 * @param {unknown} value
 * @param {string} label
 * @param {string[]} errors
 */
function checkValidators(value, label, errors) {
  if (!Array.isArray(value)) {
    errors.push(`${label}.validators precisa ser uma lista de comandos`);
    return null;
  }
  if (value.length > MAX_STEP_VALIDATORS) {
    errors.push(`${label}.validators aceita no máximo ${MAX_STEP_VALIDATORS} comandos`);
    return null;
  }
  if (!value.every((item) => typeof item === "string")) {
    errors.push(`${label}.validators aceita apenas comandos em texto`);
    return null;
  }
  if (value.length === 0) return [];
  try {
    return parseValidationCommands(value.join("\n")).map((command) => command.display);
  } catch (error) {
    errors.push(
      `${label}.validators inválidos: ${error instanceof Error ? error.message : String(error)}`,
    );
    return null;
  }
}

/**
 * @param {unknown} item
 * @param {number} index
 * @param {Map<string, number>} seen
 * @param {Branch[]} branches
 * @param {string[]} errors
 * @param {string[]} warnings
 * @returns {ProgramStep | null}
 */
function checkStep(item, index, seen, branches, errors, warnings) {
  const label = `steps[${index}]`;
  if (!isPlainObject(item)) {
    errors.push(`${label} precisa ser um objeto`);
    return null;
  }
  warnUnknownKeys(item, STEP_KEYS, `${label}.`, warnings);
  /** @type {ProgramStep} */
  const step = {};
  let id = null;
  if (!has(item, "id")) errors.push(`campo obrigatório \`${label}.id\` ausente`);
  else id = checkId(item.id, `${label}.id`, errors);
  if (id !== null) {
    if (seen.has(id))
      errors.push(`${label}.id “${id}” duplicado (já usado em steps[${seen.get(id)}])`);
    else seen.set(id, index);
    step.id = id;
  }
  if (!has(item, "promptTemplate")) {
    errors.push(`campo obrigatório \`${label}.promptTemplate\` ausente`);
  } else if (typeof item.promptTemplate !== "string") {
    errors.push(`${label}.promptTemplate precisa ser texto`);
  } else {
    const template = trimWhiteSpace(item.promptTemplate);
    if (template === "") errors.push(`${label}.promptTemplate não pode ser vazio`);
    else if (template.length > PROGRAM_LIMITS.maxPromptTemplateChars)
      errors.push(
        `${label}.promptTemplate excede ${PROGRAM_LIMITS.maxPromptTemplateChars} caracteres`,
      );
    else {
      for (const match of template.matchAll(PLACEHOLDER)) {
        if (!TEMPLATE_VARIABLES.includes(match[1]))
          errors.push(
            `${label}.promptTemplate usa a variável desconhecida {{${match[1]}}} (permitidas: ${TEMPLATE_VARIABLES.join(", ")})`,
          );
      }
      step.promptTemplate = template;
    }
  }
  if (has(item, "validators")) {
    const validators = checkValidators(item.validators, label, errors);
    if (validators !== null) step.validators = validators;
  }
  if (has(item, "onFailure")) {
    const onFailure = item.onFailure;
    if (!isPlainObject(onFailure)) {
      errors.push(`${label}.onFailure precisa ser um objeto`);
    } else {
      warnUnknownKeys(onFailure, new Set(["branchTo"]), `${label}.onFailure.`, warnings);
      if (!has(onFailure, "branchTo"))
        errors.push(`campo obrigatório \`${label}.onFailure.branchTo\` ausente`);
      else if (typeof onFailure.branchTo !== "string")
        errors.push(`${label}.onFailure.branchTo precisa ser texto`);
      else {
        step.onFailure = { branchTo: onFailure.branchTo };
        branches.push({ label, index, target: onFailure.branchTo });
      }
    }
  }
  if (has(item, "onSuccess")) {
    const onSuccess = item.onSuccess;
    if (!isPlainObject(onSuccess)) {
      errors.push(`${label}.onSuccess precisa ser um objeto`);
    } else {
      warnUnknownKeys(onSuccess, new Set(["end"]), `${label}.onSuccess.`, warnings);
      if (onSuccess.end !== true)
        errors.push(`${label}.onSuccess.end precisa ser true quando onSuccess é informado`);
      else step.onSuccess = { end: true };
    }
  }
  return step;
}

/**
 * @param {unknown} raw
 * @param {string[]} errors
 * @returns {Record<string, unknown> | null}
 */
function parseDocument(raw, errors) {
  const max = PROGRAM_LIMITS.maxSerializedChars;
  if (typeof raw === "string") {
    if (raw.length > max) {
      errors.push(`programa excede ${max} caracteres`);
      return null;
    }
    try {
      raw = JSON.parse(raw);
    } catch (error) {
      errors.push(`JSON inválido: ${error instanceof Error ? error.message : String(error)}`);
      return null;
    }
  } else {
    if (!isPlainObject(raw)) {
      errors.push("o programa precisa ser um objeto JSON");
      return null;
    }
    let serialized;
    try {
      serialized = JSON.stringify(raw);
    } catch {
      serialized = undefined;
    }
    if (typeof serialized !== "string") {
      errors.push("o programa não é serializável como JSON");
      return null;
    }
    if (serialized.length > max) {
      errors.push(`programa excede ${max} caracteres`);
      return null;
    }
    raw = JSON.parse(serialized);
  }
  if (!isPlainObject(raw)) {
    errors.push("o programa precisa ser um objeto JSON");
    return null;
  }
  return raw;
}

// Validates a program given as JSON text or as a parsed value. Answers {ok: true, program,
// warnings} with the normalised program, or {ok: false, errors, warnings}. Never throws.
/**
 * @param {unknown} raw
 * @returns {ProgramValidation}
 */
export function validateProgramSchema(raw) {
  /** @type {string[]} */
  const errors = [];
  /** @type {string[]} */
  const warnings = [];
  try {
    const doc = parseDocument(raw, errors);
    if (doc === null) return { ok: false, errors, warnings };
    warnUnknownKeys(doc, PROGRAM_KEYS, "", warnings);
    if (has(doc, "schemaVersion") && doc.schemaVersion !== PIPELINE_SCHEMA_VERSION)
      errors.push(
        `schemaVersion ${JSON.stringify(doc.schemaVersion)} não suportado (esperado ${PIPELINE_SCHEMA_VERSION})`,
      );
    for (const key of ["id", "name", "description", "limits", "steps"]) {
      if (!has(doc, key)) errors.push(`campo obrigatório \`${key}\` ausente`);
    }
    const id = has(doc, "id") ? checkId(doc.id, "id", errors) : null;
    const name = has(doc, "name")
      ? checkText(doc.name, "name", PROGRAM_LIMITS.maxNameChars, true, errors)
      : null;
    const description = has(doc, "description")
      ? checkText(doc.description, "description", PROGRAM_LIMITS.maxDescriptionChars, false, errors)
      : "";
    const limits = has(doc, "limits") ? checkLimits(doc.limits, errors, warnings) : null;
    /** @type {ProgramStep[]} */
    const steps = [];
    /** @type {Map<string, number>} */
    const seen = new Map();
    /** @type {Branch[]} */
    const branches = [];
    if (has(doc, "steps")) {
      if (!Array.isArray(doc.steps)) errors.push("steps precisa ser uma lista");
      else if (doc.steps.length === 0) errors.push("steps precisa ter ao menos um step");
      else if (doc.steps.length > PROGRAM_LIMITS.maxSteps)
        errors.push(`steps excede o máximo de ${PROGRAM_LIMITS.maxSteps} steps`);
      else
        doc.steps.forEach((item, index) => {
          const step = checkStep(item, index, seen, branches, errors, warnings);
          if (step !== null && step.id !== undefined) steps.push(step);
        });
    }
    for (const branch of branches) {
      const target = seen.get(branch.target);
      if (target === undefined)
        errors.push(
          `${branch.label}.onFailure.branchTo aponta para o step inexistente “${branch.target.slice(0, QUOTED_CHARS)}”`,
        );
      else if (target <= branch.index)
        errors.push(
          `${branch.label}.onFailure.branchTo precisa apontar para um step posterior (“${branch.target}” criaria um ciclo; repetição é papel do goal de cada step)`,
        );
    }
    if (errors.length > 0) return { ok: false, errors, warnings };
    return {
      ok: true,
      // Without errors every step kept its id and its prompt.
      program: {
        schemaVersion: PIPELINE_SCHEMA_VERSION,
        id,
        name,
        description,
        limits,
        steps: /** @type {ValidStep[]} */ (steps),
      },
      warnings,
    };
  } catch (error) {
    errors.push(`programa inválido: ${error instanceof Error ? error.message : String(error)}`);
    return { ok: false, errors, warnings };
  }
}

// The step that follows `currentStepId` with `outcome` ("passed" or "failed"), with its prompt
// rendered in one pass and cut to 8,000 characters; null when the program ends there. Without a
// current step the first step comes next. Throws a TypeError for an invalid program or outcome
// and a RangeError for an unknown step.
/**
 * @param {unknown} program
 * @param {string | null | undefined} currentStepId
 * @param {unknown} outcome
 * @param {{ objective?: unknown } | null} [variables]
 * @returns {{ stepId: string, prompt: string, truncated: boolean } | null}
 */
export function nextStepPrompt(program, currentStepId, outcome, variables = {}) {
  const validation = validateProgramSchema(program);
  if (!validation.ok) throw new TypeError(`programa inválido: ${validation.errors.join("; ")}`);
  const steps = validation.program.steps;
  let next;
  let previousStepId = "";
  let previousOutcome = "";
  if (currentStepId === null || currentStepId === undefined) {
    next = steps[0];
  } else {
    const index = steps.findIndex((step) => step.id === currentStepId);
    if (index < 0)
      throw new RangeError(
        `step “${String(currentStepId).slice(0, QUOTED_CHARS)}” não existe no programa`,
      );
    if (typeof outcome !== "string" || !STEP_OUTCOMES.includes(outcome))
      throw new TypeError(
        `resultado do step precisa ser ${STEP_OUTCOMES.map((o) => `"${o}"`).join(" ou ")}`,
      );
    const current = steps[index];
    previousStepId = current.id;
    previousOutcome = outcome;
    if (outcome === "failed") {
      const onFailure = current.onFailure;
      next = onFailure ? steps.find((step) => step.id === onFailure.branchTo) : undefined;
    } else {
      next = current.onSuccess?.end === true ? undefined : steps[index + 1];
    }
  }
  if (next === undefined) return null;
  const objective =
    typeof variables?.objective === "string"
      ? trimWhiteSpace(variables.objective).slice(0, PROGRAM_LIMITS.maxVariableChars)
      : "";
  /** @type {Record<string, string>} */
  const values = {
    objective,
    programName: validation.program.name ?? "",
    stepId: next.id,
    previousStepId,
    previousOutcome,
  };
  const rendered = next.promptTemplate.replace(PLACEHOLDER, (whole, /** @type {string} */ name) =>
    TEMPLATE_VARIABLES.includes(name) ? values[name] : whole,
  );
  const max = PROGRAM_LIMITS.maxPromptTemplateChars;
  return { stepId: next.id, prompt: rendered.slice(0, max), truncated: rendered.length > max };
}
