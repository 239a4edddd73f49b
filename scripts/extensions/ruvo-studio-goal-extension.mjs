// @ts-check
// The goal extension the agent loads at every session start: one persistent goal per session,
// continued turn after turn within its budgets, with independent validation of the finished work
// and pipeline programs whose steps run as consecutive goals.
//
// The session itself is the only store: every change of the goal is appended to the branch as a
// custom entry, and the latest valid entry of the branch is the goal. Each handler reads it again
// from the branch, so a restart, a reconnection or a fork finds the state where the session left it.
import { createHash, randomUUID } from "node:crypto";
import { closeSync, constants, lstatSync, openSync, readSync, realpathSync } from "node:fs";
import path from "node:path";

import {
  fingerprintWorkspace,
  parseValidationCommands,
  runValidationCommands,
} from "./goalValidation.mjs";
import {
  ID_PATTERN as PROGRAM_ID_PATTERN,
  nextStepPrompt,
  validateProgramSchema,
} from "./pipelinePrograms.mjs";

export const GOAL_ENTRY = "com.ruvo-roruvo.goal.v1";
export const GOAL_STATE_EVENT = "RUVO_RORUVO_GOAL_STATE:";
export const MAX_CONTINUATIONS = 8;
export const DEFAULT_CONTINUATIONS = 4;
export const MAX_OBJECTIVE_CHARS = 8000;
export const MAX_EVIDENCE_ITEMS = 20;
export const MAX_GOAL_DELEGATIONS = 2;
export const MAX_PARALLEL_WORKERS = 2;
export const MAX_PARALLEL_TASKS = 6;
export const MAX_PARALLEL_TASKS_PER_GOAL = 6;
export const MAX_BUILDER_TASKS_PER_GOAL = 18;
export const MAX_BUILDER_ROUNDS = 3;
export const DEFAULT_GOAL_DURATION_SECONDS = 1800;
export const MIN_GOAL_DURATION_SECONDS = 60;
export const MAX_GOAL_DURATION_SECONDS = 7200;
export const MAX_REMEMBERED_IDEMPOTENCY_KEYS = 512;

export const GOAL_STATUSES = Object.freeze([
  "active",
  "paused",
  "stopped",
  "blocked",
  "budget-limited",
  "complete-pending-validation",
  "validation-running",
  "validation-failed",
  "validation-stale",
  "validated",
  "manual-confirmed",
]);

/**
 * @typedef {"active" | "paused" | "stopped" | "blocked" | "budget-limited"
 *   | "complete-pending-validation" | "validation-running" | "validation-failed"
 *   | "validation-stale" | "validated" | "manual-confirmed"} GoalStatus
 * @typedef {{ algorithm: string, digest: string, files: number, bytes: number }} Fingerprint
 * @typedef {{
 *   status: "running" | "passed" | "failed" | "stale",
 *   cwd: string,
 *   startedAt: number,
 *   finishedAt?: number,
 *   results: unknown[],
 *   aborted?: boolean,
 *   passed?: boolean,
 *   workspaceFingerprint?: Fingerprint,
 *   error?: string,
 * }} Validation
 * @typedef {{
 *   schemaVersion: number,
 *   id: string,
 *   name: string,
 *   description: string,
 *   limits: { maxCycles: number, maxDurationSeconds: number, maxDelegations: number },
 *   steps: { id: string, promptTemplate: string, validators?: string[] }[],
 * }} Program
 * @typedef {{
 *   programId: string,
 *   program: Program,
 *   currentStepId: string,
 *   rootObjective: string,
 *   validators: string[],
 *   previousOutcome?: "passed" | "failed",
 * }} ProgramState
 * @typedef {{
 *   schema: 1,
 *   id: string,
 *   status: GoalStatus,
 *   objective: string,
 *   criteria?: string,
 *   cwd: string,
 *   validators?: string[],
 *   checkpoint: string,
 *   evidence: string[],
 *   continuations: number,
 *   maxContinuations: number,
 *   maxDelegations: number,
 *   delegationsUsed: number,
 *   parallelTasksUsed: number,
 *   stagnantContinuations: number,
 *   progressRevision: number,
 *   consumedProgressRevision: number,
 *   repeatedFailureCount: number,
 *   startedAt: number,
 *   maxDurationSeconds: number,
 *   elapsedSeconds: number,
 *   activeSince?: number,
 *   updatedAt: number,
 *   idempotencyKeys: string[],
 *   program?: ProgramState,
 *   pauseReason?: string,
 *   lastErrorFingerprint?: string,
 *   validation?: Validation,
 *   manualConfirmedAt?: number,
 * }} GoalRecord
 * @typedef {{ type: string, customType?: string, data?: unknown, cwd?: unknown }} Entry
 * @typedef {{
 *   ui: { notify: (text: string, level: "info" | "warning") => void },
 *   sessionManager: { getBranch: () => Entry[] },
 *   hasPendingMessages: () => boolean,
 * }} Ctx
 * @typedef {{ content: { type: "text", text: string }[], isError: boolean }} ToolAnswer
 * @typedef {{
 *   zod: any,
 *   registerCommand: (name: string, command: { description: string, handler: (args: string, ctx: Ctx) => unknown }) => void,
 *   registerTool: (tool: object) => void,
 *   on: (event: string, handler: (event: any, ctx: Ctx) => unknown) => void,
 *   appendEntry: (customType: string, data: unknown) => void,
 *   sendUserMessage: (text: string) => void,
 * }} Zu
 */

// The written order of a new goal's fields; fields added by later transitions follow in the order
// they were added.
const RECORD_FIELDS = [
  "schema",
  "id",
  "status",
  "objective",
  "criteria",
  "cwd",
  "validators",
  "checkpoint",
  "evidence",
  "continuations",
  "maxContinuations",
  "maxDelegations",
  "delegationsUsed",
  "parallelTasksUsed",
  "builder",
  "stagnantContinuations",
  "progressRevision",
  "consumedProgressRevision",
  "repeatedFailureCount",
  "startedAt",
  "maxDurationSeconds",
  "elapsedSeconds",
  "activeSince",
  "updatedAt",
  "idempotencyKeys",
  "program",
];

const UNKNOWN_ACTION =
  "Ação desconhecida. Use start, pause, resume, stop, validate, confirm-manual, stop-validation ou status.";
const START_USAGE = "Uso: /roruvo-goal start <objetivo> [--max=1..8] [--max-time=60..7200]";
const PROGRAM_USAGE = "Uso: /roruvo-goal program start <programId> --objective64=<base64>";
const PROGRAM_START_USAGE =
  "Uso: /roruvo-goal program start <programId> --objective64=<base64> [--validators64=<base64>]";
const NO_ACTIVE_GOAL_TOOL = "Não existe objetivo ativo nesta sessão; não alterei estado.";
const PROGRESS_ANSWER = "Checkpoint do objetivo persistido na sessão Ruvo.";
const STALE_UNCONFIRMED = "Não foi possível confirmar que o workspace continua igual ao validado: ";
const USER_GUIDANCE_PREFIX = "[Orientação do usuário ao objetivo]";
const IDLE_STATE = JSON.stringify({ schema: 1, status: "idle" });

const SUBCOMMANDS = new Set([
  "start",
  "pause",
  "resume",
  "stop",
  "validate",
  "stop-validation",
  "confirm-manual",
  "program",
]);
const STOPPABLE = new Set(["active", "paused", "budget-limited", "blocked"]);
const VALIDATABLE = new Set([
  "complete-pending-validation",
  "validation-failed",
  "validation-stale",
  "validated",
]);

const BASE64_VALUE = "[A-Za-z0-9+/=_-]+";
const DIGITS = "\\d+";
const IDEMPOTENCY_OPTION = /(^|\s)--idem=([A-Za-z0-9_-]{1,128})(?=\s|$)/;
const CONTINUATION_OPTIONS = /(^|\s)--(?:max|max-continuations|max-time)=\d+(?=\s|$)/g;
const KEY_DIGEST = /^[0-9a-f]{32}$/;
// A program.json larger than this is certainly over the program's character limit; reading stops
// there so a planted file cannot make the agent read without end.
const MAX_PROGRAM_FILE_BYTES = 4 * 1024 * 1024;

// The agent folder of the user scope's programs, fixed when the module loads.
const RUVO_AGENT_DIR = agentFolder();

function agentFolder() {
  const explicit = process.env.ZU_CODING_AGENT_DIR;
  if (explicit) return explicit;
  const home = process.env.USERPROFILE || process.env.HOME || process.cwd();
  return path.join(home, ".ruvo", "agent");
}

/** Trimmed and cut to `max` characters; anything but text becomes "". @param {unknown} value */
function cleanText(value, max = 1000) {
  return typeof value === "string" ? value.trim().slice(0, max) : "";
}

/** @param {number} value @param {number} min @param {number} max */
function clamp(value, min, max) {
  return Math.min(max, Math.max(min, value));
}

/** A finite number at least 0, or 0. @param {unknown} value */
function nonNegative(value) {
  return typeof value === "number" && Number.isFinite(value) ? Math.max(0, value) : 0;
}

/** @param {unknown} value @returns {value is Record<string, unknown>} */
function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** @param {unknown} error */
function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

/** The time budget of a goal in seconds. @param {{ maxDurationSeconds?: unknown }} record */
function durationBudgetSeconds(record) {
  const value = record.maxDurationSeconds;
  return typeof value === "number" && Number.isFinite(value)
    ? clamp(Math.floor(value), MIN_GOAL_DURATION_SECONDS, MAX_GOAL_DURATION_SECONDS)
    : DEFAULT_GOAL_DURATION_SECONDS;
}

/** Whole seconds of active time at `now`. @param {GoalRecord} record @param {number} now */
function elapsedGoalSeconds(record, now) {
  let seconds = nonNegative(record.elapsedSeconds);
  if (record.status === "active" && typeof record.activeSince === "number") {
    if (Number.isFinite(record.activeSince))
      seconds += Math.max(0, (now - record.activeSince) / 1000);
  }
  return Math.floor(seconds);
}

/** @param {GoalRecord} record @param {number} now */
function isGoalTimeExpired(record, now) {
  return elapsedGoalSeconds(record, now) >= durationBudgetSeconds(record);
}

/** Native delegated tasks the goal allows: its own budget of 0 to 2, else 2. @param {GoalRecord} record */
function delegationBudget(record) {
  const value = record.maxDelegations;
  return Number.isInteger(value) && value >= 0 && value <= MAX_GOAL_DELEGATIONS
    ? value
    : MAX_GOAL_DELEGATIONS;
}

/**
 * The record's fields in their written order, without fields that have no value.
 * @param {Record<string, unknown>} record @returns {GoalRecord}
 */
function ordered(record) {
  /** @type {Record<string, unknown>} */
  const out = {};
  for (const key of RECORD_FIELDS) if (record[key] !== undefined) out[key] = record[key];
  for (const [key, value] of Object.entries(record)) {
    if (value !== undefined && !(key in out)) out[key] = value;
  }
  return /** @type {GoalRecord} */ (out);
}

/**
 * The goal of a branch: the last custom goal entry whose data has schema 1, a text id and a text
 * objective; null when there is none. @param {readonly Entry[]} entries
 * @returns {GoalRecord | null}
 */
export function readLatestGoal(entries) {
  // Written out as a bare loop (no null guard on entries, which are objects, and no helper call
  // for the data check): a long branch is walked at every command.
  for (let i = entries.length - 1; i >= 0; i -= 1) {
    const entry = entries[i];
    if (entry.type !== "custom" || entry.customType !== GOAL_ENTRY) continue;
    const data = /** @type {{ schema?: unknown, id?: unknown, objective?: unknown } | null} */ (
      entry.data
    );
    if (
      data !== null &&
      typeof data === "object" &&
      data.schema === 1 &&
      typeof data.id === "string"
    ) {
      if (typeof data.objective === "string") return /** @type {GoalRecord} */ (data);
    }
  }
  return null;
}

// What is derived from a record, kept while the record lives: records are never changed once
// written, and every command reads and reports a goal that mostly did not change since the last.
/** @type {WeakMap<GoalRecord, { json?: string, keys?: string[] }>} */
const DERIVED = new WeakMap();

/** @param {GoalRecord} record */
function derived(record) {
  let found = DERIVED.get(record);
  if (found === undefined) {
    found = {};
    DERIVED.set(record, found);
  }
  return found;
}

/** The compact JSON of a record. @param {GoalRecord} record */
function recordJson(record) {
  const cache = derived(record);
  cache.json ??= JSON.stringify(record);
  return cache.json;
}

/** The retry-key digests a record carries: its last 512 texts of 32 lower-case hexadecimal digits. @param {GoalRecord} record */
function rememberedKeys(record) {
  const cache = derived(record);
  if (cache.keys === undefined) {
    const keys = Array.isArray(record.idempotencyKeys) ? record.idempotencyKeys : [];
    cache.keys = keys
      .slice(-MAX_REMEMBERED_IDEMPOTENCY_KEYS)
      .filter((digest) => typeof digest === "string" && KEY_DIGEST.test(digest));
  }
  return cache.keys;
}

/** @param {Ctx} ctx @returns {readonly Entry[]} */
function branchOf(ctx) {
  const branch = ctx.sessionManager.getBranch();
  return Array.isArray(branch) ? branch : [];
}

/**
 * The canonical folder of the session: the first "session" entry's cwd, else the process's
 * current folder. Throws when the folder cannot be resolved. @param {Ctx} ctx
 */
function currentSessionCwd(ctx) {
  const header = branchOf(ctx).find(
    (entry) => entry?.type === "session" && typeof entry.cwd === "string",
  );
  return realpathSync(typeof header?.cwd === "string" ? header.cwd : process.cwd());
}

/** The digest under which a retry key is remembered. @param {string} key */
function keyDigest(key) {
  return createHash("sha256").update(key, "utf8").digest("hex").slice(0, 32);
}

/** The failure class of an error text: what stays once numbers, ids and paths are blanked out. @param {unknown} text */
export function failureClassFingerprint(text) {
  const normalized = cleanText(text, 500)
    .toLowerCase()
    .replace(/[0-9a-f]{8}-[0-9a-f-]{27,}/g, "<id>")
    .replace(/\d+/g, "#")
    .replace(/(?:[a-z]:\\|\/)[^\s:]+/g, "<path>")
    .replace(/\s+/g, " ");
  if (normalized === "") return "unknown";
  return createHash("sha256").update(normalized, "utf8").digest("hex").slice(0, 16);
}

/**
 * The value of the option `--name=value` (value matching `valuePattern`) preceded by the start or
 * whitespace and followed by whitespace or the end; null when absent.
 * @param {string} text @param {string} name @param {string} valuePattern
 */
function optionValue(text, name, valuePattern) {
  const match = new RegExp(`(?:^|\\s)--${name}=(${valuePattern})(?=\\s|$)`).exec(text);
  return match ? match[1] : null;
}

/** UTF-8 text of a Base64 value (standard or URL-safe); "" when it does not decode. @param {string} value */
function decodeBase64Text(value) {
  const standard = value.replace(/-/g, "+").replace(/_/g, "/");
  const body = standard.replace(/=+$/, "");
  if (!/^[A-Za-z0-9+/]*$/.test(body) || body.length % 4 === 1) return "";
  if (
    standard.length > body.length &&
    (standard.length % 4 !== 0 || standard.length - body.length > 2)
  )
    return "";
  const bytes = Buffer.from(body, "base64");
  const text = bytes.toString("utf8");
  return Buffer.from(text, "utf8").equals(bytes) ? text : "";
}

/**
 * The display texts of validation commands; throws the parser's error.
 * @param {string} text @returns {string[]}
 */
function validatorDisplays(text) {
  return parseValidationCommands(text).map(
    (/** @type {{ display: string }} */ command) => command.display,
  );
}

/**
 * The decoded text of a Base64 option, "" when it does not decode, null when absent.
 * @param {string} text @param {string} name
 */
function textOption(text, name) {
  const value = optionValue(text, name, BASE64_VALUE);
  return value === null ? null : decodeBase64Text(value);
}

/**
 * The initial prompt of a goal without Builder: sent at start, at a program's start and when a
 * program advances. @param {GoalRecord} state
 */
export function makeInitialPrompt(state) {
  const validators = Array.isArray(state.validators) ? state.validators : [];
  const minutes = Math.ceil(durationBudgetSeconds(state) / 60);
  return [
    "Este é um objetivo persistente do Ruvo Roruvo. Trabalhe no projeto aberto, execute as validações relevantes e não pare após apenas planejar.",
    `OBJETIVO:\n${state.objective}`,
    `CRITÉRIOS DE ACEITE:\n${
      state.criteria ||
      "Defina critérios objetivos e verificáveis a partir do pedido; comunique-os no primeiro checkpoint antes de declarar conclusão."
    }`,
    validators.length > 0
      ? [
          "VALIDAÇÃO INDEPENDENTE CONFIGURADA:",
          ...validators.map((command) => `- ${command}`),
          "O Roruvo executará esses comandos apenas quando o usuário confirmar na interface.",
        ].join("\n")
      : "Não há comandos de validação independente configurados; não declare os critérios como verificados pelo Roruvo.",
    `Limite: até ${state.maxContinuations} continuações automáticas depois deste turno inicial.`,
    `Orçamento de tempo ativo: ${minutes} minutos. Pausas não contam; o limite é verificado entre turnos e a chamada atual pode ultrapassá-lo.`,
    `Delegação nativa: use a ferramenta task do Ruvo somente para análises independentes read-only. O Roruvo impõe um orçamento de até ${delegationBudget(state)} tarefas nativas por objetivo e não consegue sandboxar as ferramentas do subagente.`,
    "Ao concluir uma etapa verificável, chame ruvo_roruvo_goal_progress com resumo e evidências concretas.",
    "Só declare complete quando o objetivo estiver implementado e validado; inclua comandos e resultados reais como evidência.",
    "Se faltar credencial, aprovação ou houver risco externo/destrutivo, pause e explique o bloqueio em vez de improvisar.",
  ].join("\n\n");
}

/** The prompt that continues an active goal for one more turn. @param {GoalRecord} state */
export function makeContinuationPrompt(state) {
  const used = nonNegative(state.delegationsUsed);
  return [
    "Continue o objetivo ativo abaixo. Não repita trabalho já validado; retome do checkpoint e execute a próxima ação útil.",
    `Uma mensagem do histórico que começa com "${USER_GUIDANCE_PREFIX}" é uma instrução explícita do usuário: ela tem prioridade sobre o seu próprio plano, e o próximo checkpoint deve registrar que ela foi recebida e como mudou a execução.`,
    `OBJETIVO:\n${state.objective}`,
    `CRITÉRIOS DE ACEITE:\n${
      state.criteria ||
      "Se ainda não existem critérios claros, defina critérios verificáveis antes de concluir."
    }`,
    `CHECKPOINT:\n${state.checkpoint || "Ainda não há checkpoint de progresso registrado."}`,
    `Continuação ${state.continuations}/${state.maxContinuations}.`,
    `Tempo ativo acumulado: ${elapsedGoalSeconds(state, Date.now())}s / ${durationBudgetSeconds(state)}s.`,
    `Delegue somente uma análise nativa read-only ainda útil; reutilize resultados já registrados no checkpoint. Orçamento nativo task: ${used} / ${delegationBudget(state)}.`,
    "Atualize o checkpoint com ruvo_roruvo_goal_progress após progresso verificável. No Builder, status=complete exige review-passed no lote mais recente e evidências reais; o Roruvo recusará a conclusão sem ambos.",
    "Se não for seguro prosseguir sem o usuário, envie status=blocked com o motivo.",
  ].join("\n\n");
}

/**
 * A program folder counts only as the Pipelines list shows it: a folder (not a link) holding
 * program.json and manifest.json as regular files. Answers its program.json, or null.
 * @param {string} folder
 */
function installedProgramFile(folder) {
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
function readProgramText(file) {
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
 * The installed program `id` for a session folder: the project's program shadows the user's.
 * @param {string} id @param {string} sessionFolder
 * @returns {{ ok: true, program: Program } | { ok: false, reason: string }}
 */
export function loadPipelineProgram(id, sessionFolder) {
  if (!PROGRAM_ID_PATTERN.test(id))
    return { ok: false, reason: `id de programa inválido: ${id.slice(0, 80)}` };
  const candidates = [
    path.join(sessionFolder, ".ruvo", "pipelines", id),
    path.join(RUVO_AGENT_DIR, "pipelines", id),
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

/**
 * Registers the goal command, the progress tool and the event handlers on the agent's extension
 * interface. The goal, the running validation's controller and the retry ledger belong to this
 * instance.
 * @param {Zu} zu
 */
export default function ruvoRoruvoGoalExtension(zu) {
  /** @type {GoalRecord | null} */
  let goal = null;
  /** @type {AbortController | null} */
  let validationController = null;
  // Digest → subcommand and time of first use; null for keys known only from a stored record.
  /** @type {Map<string, { subcommand: string, at: number } | null>} */
  let ledger = new Map();

  /** @param {GoalRecord | null} record */
  function rebuildLedger(record) {
    ledger = new Map();
    if (record !== null) for (const digest of rememberedKeys(record)) ledger.set(digest, null);
  }

  /** @param {string} digest @param {string} subcommand */
  function remember(digest, subcommand) {
    ledger.set(digest, { subcommand, at: Date.now() });
    while (ledger.size > MAX_REMEMBERED_IDEMPOTENCY_KEYS) {
      const oldest = ledger.keys().next().value;
      if (oldest === undefined) break;
      ledger.delete(oldest);
    }
  }

  /**
   * The goal as the branch holds it now. The ledger is rebuilt when the branch's goal is not the
   * record this instance last wrote or read (another instance, a restart, a branch switch); keys of
   * refused commands, which no record carries, stay remembered otherwise.
   * @param {Ctx} ctx
   */
  function syncGoal(ctx) {
    const latest = readLatestGoal(branchOf(ctx));
    if (latest !== goal && !(latest && goal && sameRecord(latest, goal))) rebuildLedger(latest);
    goal = latest;
    return latest;
  }

  /** @param {GoalRecord} a @param {GoalRecord} b */
  function sameRecord(a, b) {
    const keysA = Array.isArray(a.idempotencyKeys) ? a.idempotencyKeys : [];
    const keysB = Array.isArray(b.idempotencyKeys) ? b.idempotencyKeys : [];
    return (
      a.id === b.id &&
      a.updatedAt === b.updatedAt &&
      a.status === b.status &&
      keysA.length === keysB.length &&
      keysA[keysA.length - 1] === keysB[keysB.length - 1]
    );
  }

  /** @param {Ctx} ctx @param {string} text @param {"info" | "warning"} level */
  function notify(ctx, text, level = "info") {
    ctx.ui.notify(text, level);
  }

  /** The state notice of the current goal, or the idle notice. @param {Ctx} ctx */
  function sendState(ctx) {
    notify(ctx, GOAL_STATE_EVENT + (goal ? recordJson(goal) : IDLE_STATE));
  }

  /** A refusal: the warning, then the state. @param {Ctx} ctx @param {string} text */
  function refuse(ctx, text) {
    notify(ctx, text, "warning");
    sendState(ctx);
  }

  /**
   * Appends the next record as the goal, charging the active time that ran since the last
   * persisting, and sends the state notice.
   * @param {Ctx} ctx @param {Record<string, unknown>} next
   */
  function persist(ctx, next) {
    const now = Date.now();
    let since;
    if (next.status === "active") since = next.activeSince;
    else if (goal?.status === "active") since = next.activeSince ?? goal.activeSince;
    const charged =
      typeof since === "number" && Number.isFinite(since) ? Math.max(0, (now - since) / 1000) : 0;
    const record = ordered({
      ...next,
      maxDurationSeconds: durationBudgetSeconds(next),
      elapsedSeconds: Math.floor(nonNegative(next.elapsedSeconds) + charged),
      activeSince: next.status === "active" ? now : undefined,
      updatedAt: now,
      idempotencyKeys: [...ledger.keys()],
    });
    goal = record;
    zu.appendEntry(GOAL_ENTRY, record);
    sendState(ctx);
    return record;
  }

  /**
   * A new goal's record, active from now.
   * @param {{ objective: string, criteria?: string, cwd: string, validators: string[],
   *   maxContinuations: number, maxDelegations: number, maxDurationSeconds: number,
   *   program?: ProgramState }} fields
   */
  function newGoal(fields) {
    const now = Date.now();
    return {
      schema: 1,
      id: randomUUID(),
      status: "active",
      objective: fields.objective,
      criteria: fields.criteria || undefined,
      cwd: fields.cwd,
      validators: fields.validators.length > 0 ? fields.validators : undefined,
      checkpoint: "",
      evidence: [],
      continuations: 0,
      maxContinuations: fields.maxContinuations,
      maxDelegations: fields.maxDelegations,
      delegationsUsed: 0,
      parallelTasksUsed: 0,
      stagnantContinuations: 0,
      progressRevision: 0,
      consumedProgressRevision: 0,
      repeatedFailureCount: 0,
      startedAt: now,
      maxDurationSeconds: fields.maxDurationSeconds,
      elapsedSeconds: 0,
      activeSince: now,
      program: fields.program,
    };
  }

  // ---- /roruvo-goal ----

  /** @param {string} args @param {Ctx} ctx */
  async function handleCommand(args, ctx) {
    syncGoal(ctx);
    const words = String(args ?? "")
      .trim()
      .split(/\s+/)
      .filter((word) => word !== "");
    const subcommand = words[0] ?? "status";
    let rest = words.slice(1).join(" ").trim();
    if (subcommand === "status") return commandStatus(ctx);
    // Builder rounds are not offered by this build: their options are unknown actions.
    if (
      !SUBCOMMANDS.has(subcommand) ||
      (subcommand === "start" && optionValue(rest, "builder64", BASE64_VALUE) !== null)
    )
      return notify(ctx, UNKNOWN_ACTION, "warning");

    const idempotency = IDEMPOTENCY_OPTION.exec(rest);
    if (idempotency) {
      rest = rest.replace(IDEMPOTENCY_OPTION, "").trim();
      const digest = keyDigest(idempotency[2]);
      if (ledger.has(digest)) {
        notify(
          ctx,
          "Comando já processado (nova tentativa da mesma solicitação); nenhuma ação repetida.",
        );
        return sendState(ctx);
      }
      remember(digest, subcommand);
    }
    switch (subcommand) {
      case "start":
        return commandStart(ctx, rest);
      case "pause":
        return commandPause(ctx);
      case "resume":
        return commandResume(ctx);
      case "stop":
        return commandStop(ctx);
      case "validate":
        return commandValidate(ctx);
      case "stop-validation":
        return commandStopValidation(ctx);
      case "confirm-manual":
        return commandConfirmManual(ctx);
      default:
        return commandProgram(ctx, rest);
    }
  }

  /** @param {Ctx} ctx */
  function commandStatus(ctx) {
    if (goal?.status === "validated") checkStaleness(ctx, goal);
    sendState(ctx);
  }

  /** @param {Ctx} ctx @param {string} rest */
  function commandStart(ctx, rest) {
    const max = optionValue(rest, "max", DIGITS) ?? optionValue(rest, "max-continuations", DIGITS);
    const maxTime = optionValue(rest, "max-time", DIGITS);
    const maxContinuations =
      max === null ? DEFAULT_CONTINUATIONS : clamp(Number(max), 1, MAX_CONTINUATIONS);
    const maxDurationSeconds =
      maxTime === null
        ? DEFAULT_GOAL_DURATION_SECONDS
        : clamp(Number(maxTime), MIN_GOAL_DURATION_SECONDS, MAX_GOAL_DURATION_SECONDS);
    const objective64 = textOption(rest, "objective64");
    const criteria = textOption(rest, "criteria64") ?? "";
    const validatorText = textOption(rest, "validators64") ?? "";
    const objective = cleanText(
      objective64 ?? rest.replace(CONTINUATION_OPTIONS, " "),
      MAX_OBJECTIVE_CHARS,
    );
    if (objective === "") return notify(ctx, START_USAGE, "warning");
    /** @type {string[]} */
    let validators = [];
    if (validatorText.trim() !== "") {
      try {
        validators = validatorDisplays(validatorText);
      } catch (error) {
        return notify(ctx, errorText(error), "warning");
      }
    }
    if (goal?.status === "active")
      return refuse(
        ctx,
        "Já existe um objetivo ativo nesta sessão. Pause ou pare antes de iniciar outro.",
      );
    const record = persist(
      ctx,
      newGoal({
        objective,
        criteria: cleanText(criteria, MAX_OBJECTIVE_CHARS),
        cwd: currentSessionCwd(ctx),
        validators,
        maxContinuations,
        maxDelegations: MAX_GOAL_DELEGATIONS,
        maxDurationSeconds,
      }),
    );
    notify(
      ctx,
      "Objetivo iniciado. O Ruvo continuará automaticamente dentro do limite configurado.",
    );
    zu.sendUserMessage(makeInitialPrompt(record));
  }

  /** @param {Ctx} ctx */
  function commandPause(ctx) {
    if (goal?.status !== "active") return refuse(ctx, "Não há objetivo ativo para pausar.");
    if (isGoalTimeExpired(goal, Date.now())) {
      persist(ctx, {
        ...goal,
        status: "budget-limited",
        pauseReason: "Limite de tempo ativo atingido antes da pausa.",
      });
      return notify(ctx, "O objetivo atingiu o limite de tempo ativo.", "warning");
    }
    persist(ctx, { ...goal, status: "paused", pauseReason: "Pausado pelo usuário" });
    notify(
      ctx,
      "Objetivo pausado. A execução atual pode terminar; nenhuma nova continuação será agendada.",
    );
  }

  /** @param {Ctx} ctx */
  function commandResume(ctx) {
    if (goal?.status !== "paused") return refuse(ctx, "Só é possível retomar um objetivo pausado.");
    if (isGoalTimeExpired(goal, Date.now())) {
      persist(ctx, {
        ...goal,
        status: "budget-limited",
        pauseReason: "Limite de tempo ativo atingido enquanto o objetivo estava pausado.",
      });
      return notify(
        ctx,
        "O objetivo atingiu o limite de tempo ativo e não será retomado.",
        "warning",
      );
    }
    // Without activeSince the paused time is not charged.
    const record = persist(ctx, {
      ...goal,
      status: "active",
      activeSince: undefined,
      pauseReason: undefined,
    });
    zu.sendUserMessage(makeContinuationPrompt(record));
  }

  /** @param {Ctx} ctx */
  function commandStop(ctx) {
    if (!goal || !STOPPABLE.has(goal.status))
      return refuse(ctx, "Não há objetivo em andamento para parar.");
    persist(ctx, { ...goal, status: "stopped", pauseReason: "Parado pelo usuário" });
    notify(ctx, "Objetivo parado. O histórico e os arquivos do projeto foram preservados.");
  }

  // ---- validation ----

  /** @param {Ctx} ctx */
  async function commandValidate(ctx) {
    if (!goal || !VALIDATABLE.has(goal.status))
      return refuse(ctx, "Só é possível validar um objetivo que o modelo declarou concluído.");
    const validators = Array.isArray(goal.validators) ? goal.validators : [];
    if (validators.length === 0)
      return refuse(ctx, "Este objetivo não tem comandos de validação independente configurados.");
    let cwd;
    try {
      cwd = currentSessionCwd(ctx);
    } catch (error) {
      return notify(
        ctx,
        `A pasta de trabalho do objetivo não está acessível; não executei os validadores. ${errorText(error)}`,
        "warning",
      );
    }
    if (typeof goal.cwd === "string" && canonicalOrNull(goal.cwd) !== cwd)
      return notify(
        ctx,
        "A pasta de trabalho mudou desde o início deste objetivo. Não executei os validadores.",
        "warning",
      );

    const controller = new AbortController();
    validationController = controller;
    const startedAt = Date.now();
    const running = persist(ctx, {
      ...goal,
      status: "validation-running",
      validation: { status: "running", cwd, startedAt, results: [] },
    });
    try {
      let run;
      try {
        run = await runValidationCommands(validators.join("\n"), cwd, {
          signal: controller.signal,
        });
      } catch (error) {
        if (!stillRunning(ctx, running)) return;
        persist(ctx, {
          ...running,
          status: "validation-failed",
          validation: {
            status: "failed",
            cwd,
            startedAt,
            finishedAt: Date.now(),
            results: [],
            error: cleanText(errorText(error), 1000),
          },
          pauseReason: "A validação independente não pôde ser iniciada.",
        });
        return notify(ctx, `Validação independente não iniciada: ${errorText(error)}`, "warning");
      }
      // A restart or a fork during the run already recorded its end.
      if (!stillRunning(ctx, running)) return;
      /** @type {Fingerprint | undefined} */
      let fingerprint;
      let fingerprintReason;
      if (run.passed) {
        try {
          fingerprint = fingerprintWorkspace(run.cwd);
        } catch (error) {
          fingerprintReason = `Os comandos passaram, mas o Roruvo não conseguiu registrar o estado dos arquivos: ${errorText(error)}`;
        }
      }
      const validated = run.passed && fingerprint !== undefined;
      const interrupted = "Validação interrompida pelo usuário.";
      const record = persist(ctx, {
        ...running,
        status: validated ? "validated" : "validation-failed",
        validation: {
          status: validated ? "passed" : "failed",
          cwd: run.cwd,
          startedAt: run.startedAt,
          finishedAt: run.finishedAt,
          results: run.results,
          aborted: run.aborted,
          passed: run.passed,
          workspaceFingerprint: fingerprint,
          error: run.aborted ? interrupted : fingerprintReason,
        },
        pauseReason: validated
          ? undefined
          : run.aborted
            ? "Validação interrompida pelo usuário; execute novamente quando quiser."
            : (fingerprintReason ??
              "Um ou mais comandos de validação falharam; corrija e execute a validação novamente."),
      });
      if (validated)
        notify(
          ctx,
          "Validação independente concluída: comandos aprovados e estado do workspace registrado.",
        );
      else if (fingerprintReason !== undefined) notify(ctx, fingerprintReason, "warning");
      else if (run.aborted)
        notify(ctx, "Validação interrompida; consulte a saída parcial no painel.", "warning");
      else
        notify(
          ctx,
          "Validação independente falhou. Consulte os comandos e resultados registrados no painel.",
          "warning",
        );
      if (!run.aborted && record.program)
        advancePipelineProgram(ctx, record, validated ? "passed" : "failed");
    } finally {
      if (validationController === controller) validationController = null;
    }
  }

  /** Whether the branch still holds `running` as its goal, in validation. @param {Ctx} ctx @param {GoalRecord} running */
  function stillRunning(ctx, running) {
    const current = syncGoal(ctx);
    return current !== null && current.id === running.id && current.status === "validation-running";
  }

  /** @param {string} folder */
  function canonicalOrNull(folder) {
    try {
      return realpathSync(folder);
    } catch {
      return null;
    }
  }

  /** @param {Ctx} ctx */
  function commandStopValidation(ctx) {
    if (validationController === null)
      return notify(ctx, "Não há validação independente em execução.", "warning");
    validationController.abort();
    notify(ctx, "Interrupção solicitada; encerrando o processo de validação e seus descendentes…");
  }

  /** @param {Ctx} ctx */
  function commandConfirmManual(ctx) {
    if (goal?.status !== "complete-pending-validation")
      return refuse(
        ctx,
        "A revisão manual só pode ser confirmada após o modelo declarar a conclusão e antes de outra decisão final.",
      );
    if (Array.isArray(goal.validators) && goal.validators.length > 0)
      return refuse(
        ctx,
        "Este objetivo tem validadores independentes configurados. Execute-os em vez de confirmar uma revisão manual.",
      );
    const now = Date.now();
    const record = persist(ctx, {
      ...goal,
      status: "manual-confirmed",
      manualConfirmedAt: now,
      pauseReason: undefined,
    });
    notify(
      ctx,
      `Revisão manual registrada em ${new Date(now).toLocaleString("pt-BR")}. Nenhum validador foi executado.`,
    );
    if (record.program) advancePipelineProgram(ctx, record, "passed");
  }

  /**
   * A validated goal whose files changed since its validation becomes validation-stale.
   * @param {Ctx} ctx @param {GoalRecord} record
   */
  function checkStaleness(ctx, record) {
    const digest = record.validation?.workspaceFingerprint?.digest;
    let reason;
    if (typeof digest !== "string" || digest === "") {
      reason = `${STALE_UNCONFIRMED}Esta validação não tem um fingerprint do workspace.`;
    } else {
      try {
        const folder = typeof record.cwd === "string" ? record.cwd : currentSessionCwd(ctx);
        if (fingerprintWorkspace(folder).digest !== digest)
          reason =
            "Os arquivos do projeto mudaram desde a validação. Execute os validadores novamente antes de considerar o objetivo pronto.";
      } catch (error) {
        reason = `${STALE_UNCONFIRMED}${errorText(error)}`;
      }
    }
    if (reason === undefined) return;
    persist(ctx, {
      ...record,
      status: "validation-stale",
      validation: { ...record.validation, status: "stale", passed: false, error: reason },
      pauseReason: reason,
    });
  }

  // ---- pipeline programs ----

  /** @param {Ctx} ctx @param {string} rest */
  function commandProgram(ctx, rest) {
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
    if (goal?.status === "active")
      return refuse(
        ctx,
        "Já existe um objetivo ativo nesta sessão. Pause ou pare antes de iniciar um programa.",
      );
    const cwd = currentSessionCwd(ctx);
    const loaded = loadPipelineProgram(id, cwd);
    if (!loaded.ok) return notify(ctx, loaded.reason, "warning");
    const program = loaded.program;
    const rootObjective = cleanText(rootText, MAX_OBJECTIVE_CHARS);
    const first = nextStepPrompt(program, null, "passed", { objective: rootObjective });
    if (first === null)
      return notify(ctx, `O programa "${program.name}" não tem steps para executar.`, "warning");
    const record = startStep(ctx, cwd, first, {
      programId: program.id,
      program,
      currentStepId: first.stepId,
      rootObjective,
      validators: runValidators,
    });
    notify(ctx, `Programa "${program.name}" iniciado (step 1: ${first.stepId}).`);
    zu.sendUserMessage(makeInitialPrompt(record));
  }

  /**
   * Persists the goal of a program step, with the program's budgets and the step's own validators
   * when the step lists them, else the run's.
   * @param {Ctx} ctx @param {string} cwd @param {{ stepId: string, prompt: string }} next
   * @param {ProgramState} state
   */
  function startStep(ctx, cwd, next, state) {
    const { limits, steps } = state.program;
    const step = steps.find((candidate) => candidate.id === next.stepId);
    const validators =
      step && Object.hasOwn(step, "validators") ? (step.validators ?? []) : state.validators;
    return persist(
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
   * @param {Ctx} ctx @param {GoalRecord} record @param {"passed" | "failed"} outcome
   */
  function advancePipelineProgram(ctx, record, outcome) {
    const state = /** @type {ProgramState} */ (record.program);
    const next = nextStepPrompt(state.program, state.currentStepId, outcome, {
      objective: state.rootObjective,
    });
    const name = state.program.name;
    if (next === null) {
      if (outcome === "passed") notify(ctx, `Programa "${name}" concluído: não há mais steps.`);
      return;
    }
    const started = startStep(ctx, currentSessionCwd(ctx), next, {
      ...state,
      currentStepId: next.stepId,
      previousOutcome: outcome,
    });
    zu.sendUserMessage(makeInitialPrompt(started));
    notify(ctx, `Programa "${name}": avançando para o step "${next.stepId}".`);
  }

  // ---- events ----

  /**
   * A session opened, resumed, reconnected or forked: an active goal is paused and a running
   * validation recorded as failed, then the state is reported.
   * @param {Ctx} ctx @param {"start" | "branch"} kind
   */
  function recover(ctx, kind) {
    goal = readLatestGoal(branchOf(ctx));
    rebuildLedger(goal);
    if (goal?.status === "active") {
      persist(ctx, {
        ...goal,
        status: "paused",
        pauseReason:
          kind === "start"
            ? "Retomada pendente de reconciliação após reconexão. Revise o checkpoint e pressione Continuar."
            : "Objetivo pausado ao abrir um fork. Revise o checkpoint antes de continuar.",
      });
    } else if (goal?.status === "validation-running") {
      persist(ctx, {
        ...goal,
        status: "validation-failed",
        validation: {
          ...goal.validation,
          status: "failed",
          finishedAt: Date.now(),
          error:
            kind === "start"
              ? "A sessão foi encerrada durante a validação; confira o resultado parcial e execute novamente."
              : "A sessão foi alterada durante a validação; confira o resultado parcial e execute novamente.",
        },
        pauseReason:
          kind === "start"
            ? "A validação foi interrompida por encerramento da sessão."
            : "A validação foi interrompida por troca de sessão.",
      });
    }
    commandStatus(ctx);
  }

  /**
   * The end of a turn of an active goal: stop, block or ask the agent for another turn.
   * @param {{ signal?: AbortSignal, last_assistant_message?: { errorMessage?: unknown } }} event
   * @param {Ctx} ctx
   */
  function continueGoal(event, ctx) {
    const current = syncGoal(ctx);
    if (current?.status !== "active") return undefined;
    if (event?.signal?.aborted) {
      persist(ctx, {
        ...current,
        status: "paused",
        pauseReason: "Execução interrompida pelo usuário. Revise o checkpoint antes de continuar.",
      });
      return undefined;
    }
    if (isGoalTimeExpired(current, Date.now())) {
      persist(ctx, {
        ...current,
        status: "budget-limited",
        pauseReason: "Limite de tempo ativo atingido; revise o checkpoint antes de retomar.",
      });
      return undefined;
    }
    if (ctx.hasPendingMessages()) return undefined;

    /** @type {Record<string, unknown>} */
    let next;
    const errorMessage = event?.last_assistant_message?.errorMessage;
    if (typeof errorMessage === "string" && errorMessage !== "") {
      const failureClass = failureClassFingerprint(errorMessage);
      const previous = current.repeatedFailureCount;
      const count =
        failureClass === current.lastErrorFingerprint
          ? (typeof previous === "number" && Number.isFinite(previous) ? previous : 1) + 1
          : 1;
      next = {
        ...current,
        repeatedFailureCount: count,
        stagnantContinuations: count,
        lastErrorFingerprint: failureClass,
      };
      if (count >= 3) {
        persist(ctx, {
          ...next,
          status: "blocked",
          pauseReason: "A mesma classe de erro se repetiu por três ciclos consecutivos.",
        });
        return undefined;
      }
    } else if (current.progressRevision === current.consumedProgressRevision) {
      const stagnant = nonNegative(current.stagnantContinuations) + 1;
      next = {
        ...current,
        stagnantContinuations: stagnant,
        repeatedFailureCount: 0,
        lastErrorFingerprint: undefined,
      };
      if (stagnant >= 3) {
        persist(ctx, {
          ...next,
          status: "blocked",
          pauseReason: "Três continuações sem checkpoint de progresso.",
        });
        return undefined;
      }
    } else {
      next = {
        ...current,
        consumedProgressRevision: current.progressRevision,
        stagnantContinuations: 0,
        repeatedFailureCount: 0,
        lastErrorFingerprint: undefined,
      };
    }
    const continuations = nonNegative(current.continuations);
    if (continuations >= Math.min(nonNegative(current.maxContinuations), MAX_CONTINUATIONS)) {
      persist(ctx, {
        ...next,
        status: "budget-limited",
        pauseReason: "Limite de continuações automáticas atingido.",
      });
      return undefined;
    }
    const record = persist(ctx, { ...next, continuations: continuations + 1 });
    return { continue: true, additionalContext: makeContinuationPrompt(record) };
  }

  /**
   * The agent's own delegation tool `task`, held to the goal's budget of delegated tasks.
   * @param {{ toolName?: unknown, input?: unknown }} event @param {Ctx} ctx
   */
  function limitDelegation(event, ctx) {
    if (event?.toolName !== "task") return undefined;
    const current = syncGoal(ctx);
    if (current?.status !== "active") return undefined;
    const tasks = isObject(event.input) ? event.input.tasks : undefined;
    const requested = Array.isArray(tasks) ? Math.max(1, tasks.length) : 1;
    const budget = delegationBudget(current);
    const used = nonNegative(current.delegationsUsed);
    const remaining = Math.max(0, budget - used);
    if (requested > remaining) {
      const reason = `Este objetivo permite no máximo ${budget} tarefa(s) delegada(s); o orçamento restante é ${remaining}. Continue sem criar mais subagentes.`;
      notify(ctx, reason, "warning");
      return { block: true, reason };
    }
    persist(ctx, { ...current, maxDelegations: budget, delegationsUsed: used + requested });
    return undefined;
  }

  // ---- the progress tool ----

  /** @param {string} text @param {boolean} isError @returns {ToolAnswer} */
  function answer(text, isError = false) {
    return { content: [{ type: "text", text }], isError };
  }

  /**
   * @param {{ status: "progress" | "complete" | "blocked", summary: string, evidence?: string[] }} params
   * @param {Ctx} ctx
   */
  function recordProgress(params, ctx) {
    const current = syncGoal(ctx);
    const whilePaused = current?.status === "paused" && params.status === "progress";
    if (!current || (current.status !== "active" && !whilePaused))
      return answer(NO_ACTIVE_GOAL_TOOL, true);
    if (isGoalTimeExpired(current, Date.now())) {
      persist(ctx, {
        ...current,
        status: "budget-limited",
        pauseReason: "Limite de tempo ativo atingido; valide o checkpoint antes de continuar.",
      });
      return answer(
        "Limite de tempo ativo atingido. O objetivo foi pausado; não aceitei novo progresso.",
        true,
      );
    }
    const evidence = (Array.isArray(params.evidence) ? params.evidence : [])
      .map((item) => cleanText(item, 500))
      .filter((item) => item !== "")
      .slice(0, MAX_EVIDENCE_ITEMS);
    /** @type {GoalStatus} */
    const status = whilePaused
      ? "paused"
      : params.status === "complete"
        ? "complete-pending-validation"
        : params.status === "blocked"
          ? "blocked"
          : "active";
    persist(ctx, {
      ...current,
      status,
      checkpoint: cleanText(params.summary, 2000),
      evidence,
      progressRevision: nonNegative(current.progressRevision) + 1,
      stagnantContinuations: 0,
      pauseReason: whilePaused
        ? current.pauseReason
        : status === "blocked"
          ? cleanText(params.summary, 500)
          : undefined,
    });
    if (whilePaused)
      return answer(
        "Checkpoint verificável salvo; o objetivo continua pausado e não haverá continuação automática.",
      );
    if (status === "complete-pending-validation")
      return answer(
        "Conclusão declarada pelo modelo e pendente de validação independente no Roruvo.",
      );
    if (status === "blocked")
      return answer(
        "Objetivo pausado como bloqueado; nenhuma continuação automática será agendada.",
      );
    return answer(PROGRESS_ANSWER);
  }

  const z = zu.zod;
  zu.registerCommand("roruvo-goal", {
    description:
      "Controlar o objetivo autônomo do Ruvo Roruvo (start, pause, resume, stop, status)",
    handler: handleCommand,
  });
  zu.registerTool({
    name: "ruvo_roruvo_goal_progress",
    label: "Atualizar objetivo do Roruvo",
    description:
      "Registra um checkpoint verificável no objetivo ativo do Ruvo Roruvo ou informa conclusão/bloqueio.",
    parameters: z.object({
      status: z.enum(["progress", "complete", "blocked"]),
      summary: z.string().min(1).max(2000),
      evidence: z.array(z.string().max(500)).max(MAX_EVIDENCE_ITEMS).optional(),
    }),
    approval: "read",
    /**
     * @param {string} _toolCallId @param {any} params @param {AbortSignal} _signal
     * @param {unknown} _onUpdate @param {Ctx} ctx
     */
    execute: (_toolCallId, params, _signal, _onUpdate, ctx) => recordProgress(params, ctx),
  });
  zu.on("tool_call", limitDelegation);
  zu.on("session_start", (_event, ctx) => recover(ctx, "start"));
  zu.on("session_branch", (_event, ctx) => recover(ctx, "branch"));
  zu.on("session_stop", continueGoal);
}
