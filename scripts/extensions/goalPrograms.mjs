// @ts-check
// Pipeline program runs: the installed program of a session folder, the start of a run and its
// advance from step to step, each step a goal of its own.
import { closeSync, constants, lstatSync, openSync, readSync } from "node:fs";
import path from "node:path";

import {
  ID_PATTERN as PROGRAM_ID_PATTERN,
  nextStepPrompt,
  validateProgramSchema,
} from "./pipelinePrograms.mjs";
import {
  MAX_CONTINUATIONS,
  MAX_GOAL_DELEGATIONS,
  MAX_GOAL_DURATION_SECONDS,
  MAX_OBJECTIVE_CHARS,
  MIN_GOAL_DURATION_SECONDS,
  clamp,
  cleanText,
  currentSessionCwd,
  errorText,
  newGoal,
} from "./goalRecord.mjs";
import { textOption, validatorDisplays } from "./goalOptions.mjs";
import { agentFolder, notify, persist, refuse } from "./goalSession.mjs";
import { makeInitialPrompt } from "./goalPrompts.mjs";

/**
 * @typedef {import("./goalRecord.mjs").GoalRecord} GoalRecord
 * @typedef {import("./goalRecord.mjs").Program} Program
 * @typedef {import("./goalRecord.mjs").ProgramState} ProgramState
 * @typedef {import("./goalRecord.mjs").Ctx} Ctx
 * @typedef {import("./goalSession.mjs").GoalSession} GoalSession
 */

const PROGRAM_USAGE = "Uso: /roruvo-goal program start <programId> --objective64=<base64>";
const PROGRAM_START_USAGE =
  "Uso: /roruvo-goal program start <programId> --objective64=<base64> [--validators64=<base64>]";

// A program.json larger than this is certainly over the program's character limit; reading stops
// there so a planted file cannot make the agent read without end.
const MAX_PROGRAM_FILE_BYTES = 4 * 1024 * 1024;

/**
 * A program folder counts only as the Pipelines list shows it: a folder (not a link) holding
 * program.json and manifest.json as regular files. Answers its program.json, or null.
 * @param {string} folder
 */
export function installedProgramFile(folder) {
  try {
    if (!lstatSync(folder).isDirectory()) return null;
    if (!lstatSync(path.join(folder, "manifest.json")).isFile()) return null;
    const file = path.join(folder, "program.json");
    return lstatSync(file).isFile() ? file : null;
  } catch {
    return null;
  }
}

/** The text of a program file, read without following a link and at most MAX_PROGRAM_FILE_BYTES + 1 bytes. @param {string} file */
export function readProgramText(file) {
  const fd = openSync(file, constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK);
  try {
    const buffer = Buffer.alloc(MAX_PROGRAM_FILE_BYTES + 1);
    let length = 0;
    while (length < buffer.length) {
      const read = readSync(fd, buffer, length, buffer.length - length, null);
      if (read <= 0) break;
      length += read;
    }
    return buffer.subarray(0, length).toString("utf8");
  } finally {
    closeSync(fd);
  }
}

/**
 * The installed program `id` for a session folder: the project's program shadows the user's
 * (below `agentDir`, the agent folder).
 * @param {string} id @param {string} sessionFolder @param {string} agentDir
 * @returns {{ ok: true, program: Program } | { ok: false, reason: string }}
 */
export function loadPipelineProgram(id, sessionFolder, agentDir = agentFolder()) {
  if (!PROGRAM_ID_PATTERN.test(id))
    return { ok: false, reason: `id de programa inválido: ${id.slice(0, 80)}` };
  const candidates = [
    path.join(sessionFolder, ".ruvo", "pipelines", id),
    path.join(agentDir, "pipelines", id),
  ];
  for (const folder of candidates) {
    const file = installedProgramFile(folder);
    if (file === null) continue;
    let text;
    try {
      text = readProgramText(file);
    } catch (error) {
      return { ok: false, reason: `não foi possível ler o programa: ${errorText(error)}` };
    }
    const result = validateProgramSchema(text);
    if (!result.ok)
      return {
        ok: false,
        reason: `programa importado está inválido (${file}): ${(result.errors ?? []).join("; ")}`,
      };
    return { ok: true, program: /** @type {Program} */ (result.program) };
  }
  return {
    ok: false,
    reason: `programa "${id}" não encontrado. Importe-o primeiro pela aba Pipelines.`,
  };
}

/** @param {GoalSession} session @param {Ctx} ctx @param {string} rest */
export function commandProgram(session, ctx, rest) {
  const words = rest.split(" ").filter((word) => word !== "");
  if (words[0] !== "start") return notify(ctx, PROGRAM_USAGE, "warning");
  const id = words[1] !== undefined && !/^--[^=\s]+=/.test(words[1]) ? words[1] : "";
  const rootText = textOption(rest, "objective64") ?? "";
  if (id === "" || rootText.trim() === "") return notify(ctx, PROGRAM_START_USAGE, "warning");
  const validatorText = textOption(rest, "validators64") ?? "";
  /** @type {string[]} */
  let runValidators = [];
  if (validatorText.trim() !== "") {
    try {
      runValidators = validatorDisplays(validatorText);
    } catch (error) {
      return notify(ctx, `Validadores inválidos: ${errorText(error)}`, "warning");
    }
  }
  if (session.goal?.status === "active")
    return refuse(
      session,
      ctx,
      "Já existe um objetivo ativo nesta sessão. Pause ou pare antes de iniciar um programa.",
    );
  const cwd = currentSessionCwd(ctx);
  const loaded = loadPipelineProgram(id, cwd, session.agentDir);
  if (!loaded.ok) return notify(ctx, loaded.reason, "warning");
  const program = loaded.program;
  const rootObjective = cleanText(rootText, MAX_OBJECTIVE_CHARS);
  const first = nextStepPrompt(program, null, "passed", { objective: rootObjective });
  if (first === null)
    return notify(ctx, `O programa "${program.name}" não tem steps para executar.`, "warning");
  const record = startStep(session, ctx, cwd, first, {
    programId: program.id,
    program,
    currentStepId: first.stepId,
    rootObjective,
    validators: runValidators,
  });
  notify(ctx, `Programa "${program.name}" iniciado (step 1: ${first.stepId}).`);
  session.zu.sendUserMessage(makeInitialPrompt(record));
}

/**
 * Persists the goal of a program step, with the program's budgets and the step's own validators
 * when the step lists them, else the run's.
 * @param {GoalSession} session @param {Ctx} ctx @param {string} cwd @param {{ stepId: string, prompt: string }} next
 * @param {ProgramState} state
 */
export function startStep(session, ctx, cwd, next, state) {
  const { limits, steps } = state.program;
  const step = steps.find((candidate) => candidate.id === next.stepId);
  const validators =
    step && Object.hasOwn(step, "validators") ? (step.validators ?? []) : state.validators;
  return persist(
    session,
    ctx,
    newGoal({
      objective: cleanText(next.prompt, MAX_OBJECTIVE_CHARS),
      cwd,
      validators,
      maxContinuations: clamp(limits.maxCycles, 1, MAX_CONTINUATIONS),
      maxDelegations: Math.min(MAX_GOAL_DELEGATIONS, limits.maxDelegations),
      maxDurationSeconds: clamp(
        limits.maxDurationSeconds,
        MIN_GOAL_DURATION_SECONDS,
        MAX_GOAL_DURATION_SECONDS,
      ),
      program: state,
    }),
  );
}

/**
 * Moves a program run on after a step's final decision: the next step's goal, or the run's end.
 * Throws when the program state no longer names a step of its program.
 * @param {GoalSession} session @param {Ctx} ctx @param {GoalRecord} record @param {"passed" | "failed"} outcome
 */
export function advancePipelineProgram(session, ctx, record, outcome) {
  const state = /** @type {ProgramState} */ (record.program);
  const next = nextStepPrompt(state.program, state.currentStepId, outcome, {
    objective: state.rootObjective,
  });
  const name = state.program.name;
  if (next === null) {
    if (outcome === "passed") notify(ctx, `Programa "${name}" concluído: não há mais steps.`);
    return;
  }
  const started = startStep(session, ctx, currentSessionCwd(ctx), next, {
    ...state,
    currentStepId: next.stepId,
    previousOutcome: outcome,
  });
  session.zu.sendUserMessage(makeInitialPrompt(started));
  notify(ctx, `Programa "${name}": avançando para o step "${next.stepId}".`);
}
