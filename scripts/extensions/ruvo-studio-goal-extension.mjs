// @ts-check
// The goal extension the agent loads at every session start: one persistent goal per session,
// continued turn after turn within its budgets, with independent validation of the finished work,
// pipeline programs whose steps run as consecutive goals, and batches of agent workers (a Builder's
// reviewed rounds, or the model's own batches) that the desktop application runs on request and
// whose one result comes back as a command.
//
// The session itself is the only store: every change of the goal is appended to the branch as a
// custom entry, and the latest valid entry of the branch is the goal. Each handler reads it again
// from the branch, so a restart, a reconnection or a fork finds the state where the session left it.
import { createHash, randomUUID } from "node:crypto";
import { closeSync, constants, lstatSync, openSync, readSync, realpathSync } from "node:fs";
import path from "node:path";

import {
  cutText,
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
 *   builder?: BuilderRecord,
 *   parallelBatch?: BatchRecord,
 * }} GoalRecord
 * @typedef {"pending" | "review-passed" | "changes-required" | "blocked"
 *   | "missing-review-verdict"} BuilderGate
 * @typedef {{ id: string, role: string, model: string, thinking: string, scope?: string[] }} Participant
 * @typedef {{ candidateCommit: string, targetBaseCommit: string, recoveryBranches: string[] }} Checkpoint
 * @typedef {{
 *   enabled: true,
 *   maxRounds: number,
 *   roundsUsed: number,
 *   lastGate: BuilderGate | undefined,
 *   targetBaseCommit: string | null,
 *   resume: Checkpoint | null,
 *   roster: Participant[],
 * }} BuilderRecord
 * @typedef {{ id: string, objective: string, role?: string, outputMode?: string,
 *   skills?: string[], dependsOn?: unknown, [key: string]: unknown }} BatchTask
 * @typedef {{
 *   status: "pending-host" | "done",
 *   requestedAt: number,
 *   tasks: BatchTask[],
 *   taskIds: string[],
 *   waves: string[][],
 *   builderRound?: number,
 *   recoveryRequired?: boolean,
 *   result?: unknown,
 * }} BatchRecord
 * @typedef {{
 *   mode: "not-applicable" | "rejected" | "sequential",
 *   reason: string,
 *   workers: never[],
 *   remaining?: number,
 *   message?: string,
 *   taskIds?: string[],
 *   normalizedTasks?: BatchTask[],
 *   waves?: string[][],
 * }} Plan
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
const RECONCILED_INTERRUPTED_ROUND =
  "A rodada interrompida foi reconciliada; o objetivo continua pausado para retomada manual.";
const RECONCILED_ROUND_RESULT =
  "O resultado persistido da rodada foi reconciliado; o objetivo continua pausado para revisão antes de continuar.";
const SINGLE_TASK = "Uma única tarefa não se beneficia de worktree paralelo.";
const OVERLAPPING_SCOPE =
  "Os escopos de arquivos declarados se sobrepõem; execute em ordem para evitar conflito.";
const BATCH_PENDING_PROGRESS =
  "O Roruvo ainda está executando o lote paralelo. Não marque o objetivo como bloqueado nem concluído antes do resultado do lote; registre apenas checkpoints intermediários ou aguarde o retorno.";

const SUBCOMMANDS = new Set([
  "start",
  "pause",
  "resume",
  "stop",
  "validate",
  "stop-validation",
  "confirm-manual",
  "program",
  "parallel",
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
  return typeof value === "string" ? cutText(value.trim(), max) : "";
}

/** @param {number} value @param {number} min @param {number} max */
function clamp(value, min, max) {
  return Math.min(max, Math.max(min, value));
}

/** A finite number at least 0, or 0. @param {unknown} value */
function nonNegative(value) {
  return typeof value === "number" && Number.isFinite(value) ? Math.max(0, value) : 0;
}

/** The text as a sentence: a final full stop unless it already ends with one. @param {string} text */
function sentence(text) {
  return /[.!?…]$/.test(text) ? text : `${text}.`;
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
    "Para uma cadeia limitada de dois a seis workers em worktrees Git isoladas, use ruvo_roruvo_start_parallel_tasks; no máximo dois rodam ao mesmo tempo. As tarefas de review, testing, seo, accessibility e security são análises cujas branches nunca são integradas; só os implementadores fazem commits. Nunca peça à ferramenta nativa task que escreva arquivos. Sem um estado Git limpo, uma branch base ou escopos seguros, registre o bloqueio e explique; nunca inicialize um repositório Git nem sobrescreva o trabalho do usuário.",
    "Ao concluir uma etapa verificável, chame ruvo_roruvo_goal_progress com resumo e evidências concretas.",
    "Só declare complete quando o objetivo estiver implementado e validado; inclua comandos e resultados reais como evidência.",
    "Se faltar credencial, aprovação ou houver risco externo/destrutivo, pause e explique o bloqueio em vez de improvisar.",
  ].join("\n\n");
}

/**
 * The Builder's paragraphs of the continuation prompt: its round, gate and roster, then the real
 * reports of the last batch's workers. @param {GoalRecord} state
 */
function builderParagraphs(state) {
  const builder = state.builder;
  if (!builder?.enabled) return [];
  const roster = Array.isArray(builder.roster)
    ? builder.roster.map((p) => `${p.role}:${p.model}:${p.thinking}`).join(", ")
    : "";
  const paragraphs = [
    `MODO BUILDER: ciclo ${nonNegative(builder.roundsUsed)}/${builder.maxRounds}; workers usados ${nonNegative(state.parallelTasksUsed)}/${MAX_BUILDER_TASKS_PER_GOAL}.`,
    `Gate persistido: ${builder.lastGate || "pending"}. Roster salvo: ${roster || "legado não disponível"}. Mantenha modelo, pensamento, papel e ordem de cada participante e leia os pareceres mais recentes. Depois de CHANGES ou de uma validação que falhou, corrija somente os achados com evidência e rode uma nova rodada. Depois de PASS, conclua apenas quando os validadores tiverem passado. Sem evidência suficiente, marque BLOCKED ou peça uma decisão humana. Nunca ultrapasse as rodadas, os workers ou o tempo salvos.`,
  ];
  const result = state.parallelBatch?.result;
  const workers = isObject(result) ? listOf(result.workers).filter(isObject) : [];
  if (workers.length > 0) {
    const tasks = state.parallelBatch?.tasks ?? [];
    const reports = workers.map((worker) => {
      const task = tasks.find((candidate) => candidate.id === worker.taskId);
      const role = typeof task?.role === "string" ? task.role : "agente";
      const analysis = (task?.outputMode ?? worker.outputMode) === "analysis";
      const loaded = listOf(worker.skillsLoaded).map(String);
      const missing = listOf(worker.skillsMissing).map(String);
      const head = [
        `- ${String(worker.taskId)}`,
        role,
        analysis ? "análise independente" : "implementação",
        `skills carregadas: ${loaded.length > 0 ? loaded.join(", ") : "nenhuma"}`,
        ...(missing.length > 0 ? [`skills indisponíveis: ${missing.join(", ")}`] : []),
      ].join(" · ");
      const reply =
        typeof worker.assistantReply === "string" && worker.assistantReply !== ""
          ? worker.assistantReply
          : "Sem parecer final informado.";
      return `${head}\n${reply}`;
    });
    paragraphs.push(cutText(`PARECERES REAIS DO ÚLTIMO LOTE:\n${reports.join("\n\n")}`, 13000));
  }
  return paragraphs;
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
    ...builderParagraphs(state),
    `Delegue somente uma análise nativa read-only ainda útil; reutilize resultados já registrados no checkpoint. Orçamento nativo task: ${used} / ${delegationBudget(state)}. Para uma equipe de escrita/revisão, use ruvo_roruvo_start_parallel_tasks com 2–6 agentes e aguarde o resultado real do host; não reenvie um lote enquanto o checkpoint indicar execução pendente.`,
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

// ---- Builder rounds: roles, planning, gate ----

export const PARALLEL_REQUEST_EVENT = "RUVO_RORUVO_PARALLEL_REQUEST:";
export const PARALLEL_CANCEL_EVENT = "RUVO_RORUVO_PARALLEL_CANCEL:";

// Role → output mode, review role, discovery role and the Brivo skills its worker loads.
/** @type {Record<string, { mode: "analysis" | "changes", review?: true, discovery?: true, skills: string[] }>} */
const ROLE_TABLE = {
  product: { mode: "analysis", discovery: true, skills: ["01-po-feature-spec"] },
  design: {
    mode: "analysis",
    discovery: true,
    skills: ["02-ui-ux-design", "29-design-intelligence", "52-ui-polish"],
  },
  planning: {
    mode: "analysis",
    discovery: true,
    skills: ["01-po-feature-spec", "38-architecture-deepener"],
  },
  implementation: { mode: "changes", skills: ["03-backend-api", "04-frontend-integration"] },
  frontend: {
    mode: "changes",
    skills: ["04-frontend-integration", "56-responsive-conversion", "22-accessibility-specialist"],
  },
  backend: { mode: "changes", skills: ["03-backend-api", "06-security-review"] },
  review: { mode: "analysis", review: true, skills: ["11-reviewer", "53-doubt-driven-review"] },
  testing: { mode: "analysis", review: true, skills: ["05-qa-testing", "37-tdd-engineer"] },
  seo: { mode: "analysis", review: true, skills: ["14-seo-specialist"] },
  accessibility: {
    mode: "analysis",
    review: true,
    skills: ["22-accessibility-specialist", "56-responsive-conversion"],
  },
  security: { mode: "analysis", review: true, skills: ["06-security-review"] },
  research: { mode: "analysis", discovery: true, skills: ["48-research-prep"] },
  documentation: { mode: "changes", skills: ["10-documenter"] },
};

export const PARALLEL_AGENT_ROLES = Object.freeze(Object.keys(ROLE_TABLE));
export const PARALLEL_ANALYSIS_ROLES = Object.freeze(
  PARALLEL_AGENT_ROLES.filter((role) => ROLE_TABLE[role].mode === "analysis"),
);
export const PARALLEL_REVIEW_ROLES = Object.freeze(
  PARALLEL_AGENT_ROLES.filter((role) => ROLE_TABLE[role].review),
);
export const PARALLEL_DISCOVERY_ROLES = Object.freeze(
  PARALLEL_AGENT_ROLES.filter((role) => ROLE_TABLE[role].discovery),
);
export const PARALLEL_ROLE_SKILLS = Object.freeze(
  Object.fromEntries(PARALLEL_AGENT_ROLES.map((role) => [role, ROLE_TABLE[role].skills])),
);

const CANCELLED_RESULT = Object.freeze({
  ok: false,
  stage: "aborted",
  cancelled: true,
  merged: [],
  conflicted: [],
  failed: [],
  noop: [],
});
const COMMIT = /^[0-9a-f]{40,64}$/i;

/** @param {unknown} role @returns {role is string} */
function isKnownRole(role) {
  return typeof role === "string" && Object.hasOwn(ROLE_TABLE, role);
}

/** @param {unknown} role */
function isReviewRole(role) {
  return isKnownRole(role) && ROLE_TABLE[role].review === true;
}

/** @param {unknown} role */
function isDiscoveryRole(role) {
  return isKnownRole(role) && ROLE_TABLE[role].discovery === true;
}

/** Output mode and skills of a task's role: a writer without skills when the role is unknown. @param {unknown} role */
function roleFields(role) {
  return isKnownRole(role)
    ? { outputMode: ROLE_TABLE[role].mode, skills: [...ROLE_TABLE[role].skills] }
    : { outputMode: "changes", skills: [] };
}

/**
 * Texts of a list, each cleaned to `max`, empty ones dropped, at most `count` kept.
 * @param {unknown} list @param {number} max @param {number} count
 */
function cleanList(list, max, count) {
  return (Array.isArray(list) ? list : [])
    .map((item) => cleanText(item, max))
    .filter((item) => item !== "")
    .slice(0, count);
}

/** @param {unknown} value */
function commitOrNull(value) {
  return typeof value === "string" && COMMIT.test(value) ? value.toLowerCase() : null;
}

/**
 * The team of a Builder goal from the JSON of `--builder64`.
 * @param {unknown} value
 * @returns {{ ok: true, builder: BuilderRecord, tasks: BatchTask[] } | { ok: false, message: string }}
 */
export function normalizeBuilderConfig(value) {
  if (!isObject(value) || !Array.isArray(value.tasks))
    return { ok: false, message: "Configuração do Builder inválida." };
  const rounds = value.maxRounds;
  const maxRounds =
    typeof rounds === "number" && Number.isInteger(rounds)
      ? clamp(rounds, 1, MAX_BUILDER_ROUNDS)
      : 2;
  if (value.tasks.length < 2 || value.tasks.length > MAX_PARALLEL_TASKS)
    return { ok: false, message: "O Builder precisa de 2 a 6 participantes." };
  const tasks = value.tasks.map((item, index) => {
    const task = isObject(item) ? item : {};
    const role = isKnownRole(task.role) ? task.role : "implementation";
    /** @type {BatchTask} */
    const cleaned = {
      id: cleanText(task.id, 64) || `builder-${index + 1}`,
      objective: cleanText(task.objective, 2000),
      role,
      model: cleanText(task.model, 240),
      thinking: cleanText(task.thinking, 40) || "auto",
      scope: cleanList(Array.isArray(task.files) ? task.files : task.scope, 240, 40),
      ...roleFields(role),
    };
    if (task.dependsOn !== undefined) cleaned.dependsOn = cleanList(task.dependsOn, 64, 6);
    return cleaned;
  });
  const refusal =
    (tasks.some((task) => task.objective === "") &&
      "Cada participante do Builder precisa de um foco.") ||
    (tasks.some((task) => task.model === "") &&
      "Escolha um modelo disponível para cada participante do Builder.") ||
    (new Set(tasks.map((task) => task.id)).size !== tasks.length &&
      "Cada participante do Builder precisa de um ID único.") ||
    (!tasks.some((task) => task.outputMode === "changes") &&
      "Inclua ao menos um implementador no Builder.") ||
    (!tasks.some((task) => isReviewRole(task.role)) &&
      "Inclua ao menos um revisor independente ou QA no Builder.");
  if (refusal) return { ok: false, message: refusal };
  return {
    ok: true,
    builder: {
      enabled: true,
      maxRounds,
      roundsUsed: 0,
      lastGate: "pending",
      targetBaseCommit: null,
      resume: null,
      roster: tasks.map(participantOf),
    },
    tasks,
  };
}

/** A roster participant: id, role, model, thinking and a non-empty scope. @param {Record<string, unknown>} task */
function participantOf(task) {
  const scope = Array.isArray(task.files) ? task.files : task.scope;
  /** @type {Participant} */
  const participant = {
    id: /** @type {string} */ (task.id),
    role: /** @type {string} */ (task.role),
    model: /** @type {string} */ (task.model),
    thinking: /** @type {string} */ (task.thinking),
  };
  if (Array.isArray(scope) && scope.length > 0) participant.scope = scope;
  return participant;
}

/**
 * A scope entry as compared for overlap: trimmed, slashes forward, no leading "./" runs nor
 * trailing slashes, lower-cased ("" is the whole project). Lower-casing can only make two tasks
 * run one after the other, so it stays on case-sensitive file systems too.
 * @param {string} entry
 */
function scopeKey(entry) {
  const key = entry
    .trim()
    .replace(/\\/g, "/")
    .replace(/^(?:\.\/)+/, "")
    .replace(/\/+$/, "")
    .toLowerCase();
  return key === "." ? "" : key;
}

/** The scope keys of a task, or null when it has none. @param {Record<string, unknown>} task */
function taskScope(task) {
  const list = Array.isArray(task.files) ? task.files : Array.isArray(task.scope) ? task.scope : [];
  const keys = list.filter((entry) => typeof entry === "string").map(scopeKey);
  return keys.length > 0 ? keys : null;
}

/** @param {string[]} a @param {string[]} b */
function scopesOverlap(a, b) {
  /** @param {string} x @param {string} y */
  const inside = (x, y) => x === y || x.startsWith(`${y}/`);
  return a.some((x) => x === "" || b.some((y) => y === "" || inside(x, y) || inside(y, x)));
}

/**
 * The waves of a batch: the first two ready tasks at a time, in batch order.
 * @param {Record<string, unknown>[]} tasks @param {string[]} newIds
 * @returns {{ ok: true, tasks: BatchTask[], waves: string[][] } | { ok: false, reason: string }}
 */
export function planTaskDependencyWaves(tasks, newIds) {
  const sourceIds = tasks.map((task, index) => cleanText(task.id, Infinity) || `task-${index + 1}`);
  if (new Set(sourceIds).size !== sourceIds.length)
    return { ok: false, reason: "duplicate-task-id" };
  const position = new Map(sourceIds.map((id, index) => [id, index]));
  /** @type {number[][]} */
  const dependencies = [];
  for (const [index, task] of tasks.entries()) {
    const list = task.dependsOn ?? [];
    if (!Array.isArray(list) || list.length > tasks.length)
      return { ok: false, reason: "invalid-dependencies" };
    /** @type {number[]} */
    const found = [];
    for (const name of list) {
      const at = typeof name === "string" ? position.get(name.trim()) : undefined;
      if (at === undefined || at === index || found.includes(at))
        return { ok: false, reason: "invalid-dependencies" };
      found.push(at);
    }
    dependencies.push(found);
  }
  /** @type {string[][]} */
  const waves = [];
  const done = new Set();
  while (done.size < tasks.length) {
    const ready = tasks
      .map((_, index) => index)
      .filter((index) => !done.has(index) && dependencies[index].every((at) => done.has(at)));
    if (ready.length === 0) return { ok: false, reason: "dependency-cycle" };
    const wave = ready.slice(0, MAX_PARALLEL_WORKERS);
    for (const index of wave) done.add(index);
    waves.push(wave.map((index) => newIds[index]));
  }
  const planned = tasks.map((task, index) => {
    /** @type {BatchTask} */
    const next = /** @type {BatchTask} */ ({
      ...task,
      id: newIds[index],
      dependsOn: dependencies[index].map((at) => newIds[at]),
    });
    if (!isKnownRole(next.role)) delete next.role;
    return next;
  });
  return { ok: true, tasks: planned, waves };
}

/**
 * The planning decision for a batch of the goal: not applicable, rejected, or sequential with a
 * reason; only the "repo-unknown" plan carries the planned tasks and their waves.
 * @param {GoalRecord | null} goal @param {Record<string, unknown>[]} tasks
 * @returns {Plan}
 */
export function planParallelTaskWorktrees(goal, tasks) {
  if (goal?.status !== "active")
    return { mode: "not-applicable", reason: "no-active-goal", workers: [] };
  if (!Array.isArray(tasks) || tasks.length === 0)
    return { mode: "not-applicable", reason: "no-tasks", workers: [] };
  const used = Math.floor(nonNegative(goal.parallelTasksUsed));
  const budget = goal.builder?.enabled ? MAX_BUILDER_TASKS_PER_GOAL : MAX_PARALLEL_TASKS_PER_GOAL;
  const remaining = Math.max(0, budget - used);
  if (tasks.length > remaining)
    return { mode: "rejected", reason: "over-budget", remaining, workers: [] };
  if (tasks.length === 1)
    return { mode: "sequential", reason: "single-task", message: SINGLE_TASK, workers: [] };
  if (tasks.length > MAX_PARALLEL_TASKS)
    return { mode: "rejected", reason: "too-many-tasks", workers: [] };
  const newIds = tasks.map((_, index) => `t${used + index + 1}`);
  const planned = planTaskDependencyWaves(tasks, newIds);
  if (!planned.ok) return { mode: "rejected", reason: planned.reason, workers: [] };
  const scopes = new Map(planned.tasks.map((task) => [task.id, taskScope(task)]));
  for (const wave of planned.waves) {
    for (let i = 0; i < wave.length; i += 1) {
      for (let j = i + 1; j < wave.length; j += 1) {
        const a = scopes.get(wave[i]);
        const b = scopes.get(wave[j]);
        if (a && b && scopesOverlap(a, b))
          return {
            mode: "sequential",
            reason: "overlapping-scope",
            message: OVERLAPPING_SCOPE,
            workers: [],
          };
      }
    }
  }
  return {
    mode: "sequential",
    reason: "repo-unknown",
    workers: [],
    taskIds: newIds,
    normalizedTasks: planned.tasks,
    waves: planned.waves,
  };
}

/** @param {unknown} result */
function combinedValidationStatus(result) {
  const combined = isObject(result) ? result.combinedValidation : undefined;
  return isObject(combined) ? combined.status : undefined;
}

/**
 * The review gate of a Builder batch: passed only for a candidate that every reviewer approved,
 * citing that exact commit.
 * @param {readonly Record<string, unknown>[]} tasks @param {Record<string, unknown>} result
 * @returns {BuilderGate}
 */
export function builderGateForResult(tasks, result) {
  const reviewers = tasks.filter((task) => isReviewRole(task.role));
  if (reviewers.length === 0) return "missing-review-verdict";
  if (combinedValidationStatus(result) === "failed") return "changes-required";
  if (result.builderGate === "blocked") return "blocked";
  if (result.builderGate === "changes-required") return "changes-required";
  const candidate = commitOrNull(result.candidateCommit);
  const receipts = Array.isArray(result.gateReviewers) ? result.gateReviewers : [];
  const approved = reviewers.every((task) =>
    receipts.some(
      (receipt) =>
        isObject(receipt) &&
        receipt.taskId === task.id &&
        receipt.verdict === "PASS" &&
        receipt.valid === true &&
        receipt.evidenceCommit === candidate,
    ),
  );
  return result.builderGate === "review-passed" && candidate !== null && approved
    ? "review-passed"
    : "missing-review-verdict";
}

/**
 * The checkpoint a correction round starts from: the reviewed candidate, its base and every
 * writer's clean branch, or null when any of it cannot be trusted.
 * @param {GoalRecord} goal @param {readonly Record<string, unknown>[]} tasks
 * @param {Record<string, unknown>} result @returns {Checkpoint | null}
 */
export function builderCorrectionCheckpoint(goal, tasks, result) {
  const candidate = commitOrNull(result.candidateCommit);
  const base = commitOrNull(result.targetBaseCommit);
  if (candidate === null || base === null) return null;
  const known = goal.builder?.targetBaseCommit;
  if (typeof known === "string" && known.toLowerCase() !== base) return null;
  const writers = tasks.filter((task) => task.outputMode !== "analysis");
  const recovery = Array.isArray(result.recovery) ? result.recovery.filter(isObject) : [];
  if (writers.length === 0 || recovery.length !== writers.length) return null;
  const workers = Array.isArray(result.workers) ? result.workers.filter(isObject) : [];
  const branchPattern = new RegExp(
    `^ruvo-roruvo/goal-${goal.id.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}/task-[A-Za-z0-9_-]+$`,
  );
  /** @type {string[]} */
  const branches = [];
  let lastCommit = "";
  for (const writer of writers) {
    const entries = recovery.filter((entry) => entry.taskId === writer.id);
    if (entries.length !== 1) return null;
    const entry = entries[0];
    const commit = commitOrNull(entry.commit);
    const succeeded = workers.some(
      (worker) => worker.taskId === writer.id && worker.succeeded === true,
    );
    if (entry.clean !== true || !succeeded || commit === null) return null;
    if (typeof entry.branch !== "string" || !branchPattern.test(entry.branch)) return null;
    branches.push(entry.branch);
    lastCommit = commit;
  }
  if (lastCommit !== candidate) return null;
  return { candidateCommit: candidate, targetBaseCommit: base, recoveryBranches: branches };
}

/**
 * The request notice's JSON of a pending batch: the Builder batch request without the agent
 * executable, which the front end adds.
 * @param {GoalRecord} goal @param {BatchRecord} batch
 */
export function parallelRequest(goal, batch) {
  /** @type {Record<string, unknown>} */
  const goalContext = { objective: cutText(goal.objective, 1800) };
  if (typeof goal.criteria === "string" && goal.criteria !== "")
    goalContext.criteria = cutText(goal.criteria, 1600);
  if (typeof goal.checkpoint === "string" && goal.checkpoint !== "")
    goalContext.checkpoint = cutText(goal.checkpoint, 900);
  if (Array.isArray(goal.evidence))
    goalContext.evidence = goal.evidence.slice(-4).map((item) => cutText(String(item), 250));
  const builder = goal.builder?.enabled === true;
  return {
    goalId: goal.id,
    cwd: goal.cwd,
    requestedAt: batch.requestedAt,
    tasks: batch.tasks,
    taskIds: batch.taskIds,
    waves: batch.waves,
    builderMode: builder,
    builderResume: builder && goal.builder?.resume ? goal.builder.resume : undefined,
    validators: Array.isArray(goal.validators) ? goal.validators : [],
    goalContext,
  };
}

/**
 * A record whose pending batch was marked cancelled: done with the cancelled result; a Builder's
 * latest round is given back when a retry is allowed.
 * @param {GoalRecord} record @param {{ retry: boolean, recoveryRequired: boolean, result?: unknown }} how
 * @returns {GoalRecord}
 */
export function cancelledParallelBatchState(record, { retry, recoveryRequired, result }) {
  const batch = record.parallelBatch;
  if (batch?.status !== "pending-host") return record;
  /** @type {GoalRecord} */
  const next = {
    ...record,
    parallelBatch: {
      ...batch,
      status: "done",
      recoveryRequired,
      result: result ?? { ...CANCELLED_RESULT },
    },
  };
  const builder = record.builder;
  if (builder?.enabled) {
    const used = nonNegative(builder.roundsUsed);
    next.builder =
      retry && batch.builderRound === used
        ? { ...builder, roundsUsed: Math.max(0, used - 1), lastGate: "pending" }
        : { ...builder, lastGate: "missing-review-verdict" };
  }
  return next;
}

/** @param {unknown} value @returns {unknown[]} */
function listOf(value) {
  return Array.isArray(value) ? value : [];
}

/**
 * Dependencies of a Builder round: discovery tasks in a chain, each writer after every discovery
 * task and the previous writer, every reviewer after all writers.
 * @param {Record<string, unknown>[]} tasks
 */
function chainBuilderDependencies(tasks) {
  const discovery = tasks.filter((task) => isDiscoveryRole(task.role)).map((task) => task.id);
  const writers = tasks.filter((task) => task.outputMode !== "analysis").map((task) => task.id);
  return tasks.map((task) => {
    /** @type {unknown[]} */
    let dependsOn = [];
    if (isDiscoveryRole(task.role)) {
      const at = discovery.indexOf(task.id);
      dependsOn = at > 0 ? [discovery[at - 1]] : [];
    } else if (task.outputMode !== "analysis") {
      const at = writers.indexOf(task.id);
      dependsOn = [...discovery, ...(at > 0 ? [writers[at - 1]] : [])];
    } else if (isReviewRole(task.role)) {
      dependsOn = [...writers];
    }
    return { ...task, dependsOn };
  });
}

/** The refusal of a plan that is not admissible. @param {Plan} plan */
function planRefusal(plan) {
  switch (plan.reason) {
    case "over-budget":
      return `Orçamento de tarefas da factory insuficiente (restam ${plan.remaining}).`;
    case "duplicate-task-id":
      return "Cada worker precisa de um ID único.";
    case "dependency-cycle":
      return "As dependências formam um ciclo; reorganize as tarefas.";
    case "invalid-dependencies":
      return "Uma dependência aponta para uma tarefa ausente ou inválida.";
    case "too-many-tasks":
      return "O lote ultrapassa o limite seguro da factory.";
    case "single-task":
      return SINGLE_TASK;
    case "overlapping-scope":
      return OVERLAPPING_SCOPE;
    default:
      return "Este lote não é elegível para a factory.";
  }
}

/** What the goal is told of the validators after an integration. @param {Record<string, unknown>} result */
function validationSummary(result) {
  const combined = result.combinedValidation;
  if (!isObject(combined))
    return "Nenhum validador independente foi configurado para este objetivo; revise o resultado combinado e continue o objetivo.";
  if (combined.status === "passed")
    return "Os validadores configurados também passaram depois da integração; continue o objetivo e execute a validação final quando concluir.";
  const details = listOf(combined.results)
    .slice(0, 5)
    .filter(isObject)
    .map((entry) => {
      const exit = typeof entry.exitCode === "number" ? String(entry.exitCode) : "—";
      const output = typeof entry.output === "string" ? entry.output : "";
      return `${String(entry.command ?? "")} · exit ${exit}${output !== "" ? `\n${cutText(output, 1200)}` : ""}`;
    })
    .join("\n\n");
  const error = typeof combined.error === "string" ? combined.error : "";
  return cutText(
    `A validação pós-integração falhou ou foi interrompida. Corrija o que for necessário e não declare conclusão ainda. ${error}\n${details}`,
    6000,
  );
}

/** The outcome of a batch that did not succeed, in one line. @param {Record<string, unknown>} result */
function outcomeText(result) {
  /** @param {unknown} entry */
  const idOf = (entry) => (isObject(entry) ? String(entry.taskId ?? "") : String(entry));
  const merged = listOf(result.merged).map(idOf);
  const conflicted = listOf(result.conflicted).map((entry) =>
    isObject(entry) ? `${idOf(entry)} (${String(entry.reason ?? "")})` : idOf(entry),
  );
  const failed = listOf(result.failed).map(idOf);
  const skipped = listOf(result.skipped).map((entry) =>
    isObject(entry) && typeof entry.blockedBy === "string" && entry.blockedBy !== ""
      ? `${idOf(entry)} (aguardava ${entry.blockedBy})`
      : idOf(entry),
  );
  const noop = listOf(result.noop).map(idOf);
  const parts = [
    merged.length > 0 ? `integrados ${merged.join(", ")}` : "",
    conflicted.length > 0 ? `conflitos em ${conflicted.join(", ")}` : "",
    failed.length > 0 ? `falhas em ${failed.join(", ")}` : "",
    skipped.length > 0 ? `bloqueadas por dependência ${skipped.join(", ")}` : "",
    noop.length > 0 ? `sem alterações commitadas em ${noop.join(", ")}` : "",
    result.stage === "uncertain" && typeof result.message === "string"
      ? `journal incerto: ${cutText(result.message, 450)}`
      : "",
  ];
  if (combinedValidationStatus(result) === "failed") {
    const error = /** @type {Record<string, unknown>} */ (result.combinedValidation).error;
    parts.push(
      typeof error === "string" && error !== ""
        ? `validação pós-merge falhou: ${cutText(error, 500)}`
        : "validação pós-merge falhou",
    );
  }
  const text = parts.filter((part) => part !== "").join("; ");
  return text === "" ? "motivo não especificado" : text;
}

/**
 * What the user approves for a batch: per task its id, role, model, thinking and scope, then its
 * objective. @param {{ tasks?: Record<string, unknown>[] }} params
 */
export function formatParallelApproval(params) {
  /** @param {unknown} value @param {number} max @param {string} fallback */
  const cut = (value, max, fallback) =>
    typeof value === "string" && value !== "" ? cutText(value, max) : fallback;
  const blocks = listOf(params?.tasks)
    .slice(0, MAX_PARALLEL_TASKS)
    .filter(isObject)
    .map((task) => {
      const scope = listOf(task.scope)
        .filter((entry) => typeof entry === "string")
        .map((entry) => cutText(/** @type {string} */ (entry), 120));
      const head = [
        cut(task.id, 64, ""),
        cut(task.role, 32, "agente"),
        cut(task.model, 100, "automático"),
        cut(task.thinking, 20, "pensamento automático"),
      ].join(" · ");
      return `${head} · ${scope.length > 0 ? scope.join(", ") : "escopo ausente"}\n${cut(task.objective, 280, "")}`;
    });
  return cutText(blocks.join("\n\n"), 1800);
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
   *   program?: ProgramState, builder?: BuilderRecord }} fields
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
      builder: fields.builder,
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
    if (!SUBCOMMANDS.has(subcommand)) return notify(ctx, UNKNOWN_ACTION, "warning");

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
      case "parallel":
        return commandParallel(ctx, rest);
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
    const builderText = textOption(rest, "builder64");
    /** @type {ReturnType<typeof normalizeBuilderConfig> | null} */
    let config = null;
    if (builderText !== null) {
      try {
        config = normalizeBuilderConfig(JSON.parse(builderText));
      } catch {
        return notify(ctx, "Não consegui ler a configuração do Builder.", "warning");
      }
      if (!config.ok) return notify(ctx, config.message, "warning");
    }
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
        builder: config?.ok ? config.builder : undefined,
      }),
    );
    if (config?.ok) {
      // A Builder goal sends no prompt: the model starts once the first round's reports return.
      const started = startParallelBatch(ctx, config.tasks);
      if (!started.ok) {
        persist(ctx, {
          ...goal,
          status: "blocked",
          builder: { ...config.builder, lastGate: "blocked" },
          pauseReason: started.message,
        });
        return notify(ctx, `Builder não iniciado: ${started.message}`, "warning");
      }
      return notify(
        ctx,
        `Builder iniciado: rodada 1/${config.builder.maxRounds}, ${config.tasks.length} agentes. O Ruvo começa a orquestrar após os pareceres retornarem.`,
      );
    }
    notify(
      ctx,
      "Objetivo iniciado. O Ruvo continuará automaticamente dentro do limite configurado.",
    );
    zu.sendUserMessage(makeInitialPrompt(record));
  }

  /** @param {Ctx} ctx */
  function commandPause(ctx) {
    if (goal?.status !== "active") return refuse(ctx, "Não há objetivo ativo para pausar.");
    const pending = cancelPendingParallelBatch(ctx, goal);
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
      pending
        ? "Pausa solicitada; o Roruvo está interrompendo os workers. A rodada continuará pendente até a confirmação do host."
        : "Objetivo pausado. A execução atual pode terminar; nenhuma nova continuação será agendada.",
    );
  }

  /** @param {Ctx} ctx */
  function commandResume(ctx) {
    if (goal?.status !== "paused") return refuse(ctx, "Só é possível retomar um objetivo pausado.");
    const batch = goal.parallelBatch;
    if (batch?.status === "done" && batch.recoveryRequired === true)
      return refuse(
        ctx,
        "A rodada do Builder ainda está sendo reconciliada com o journal local. Consulte o status novamente antes de retomar.",
      );
    if (batch?.status === "pending-host")
      return refuse(
        ctx,
        "Aguarde o Roruvo confirmar a interrupção dos workers antes de retomar o Builder.",
      );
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
    const pending = cancelPendingParallelBatch(ctx, goal);
    persist(ctx, { ...goal, status: "stopped", pauseReason: "Parado pelo usuário" });
    notify(
      ctx,
      pending
        ? "Parada solicitada; o Roruvo está interrompendo os workers. A rodada continuará pendente até a confirmação do host."
        : "Objetivo parado. O histórico e os arquivos do projeto foram preservados.",
    );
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
      cancelPendingParallelBatch(ctx, goal);
      persist(ctx, {
        ...cancelledParallelBatchState(goal, { retry: true, recoveryRequired: true }),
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
      cancelPendingParallelBatch(ctx, current);
      persist(ctx, {
        ...cancelledParallelBatchState(current, { retry: true, recoveryRequired: false }),
        status: "paused",
        pauseReason: "Execução interrompida pelo usuário. Revise o checkpoint antes de continuar.",
      });
      return undefined;
    }
    if (isGoalTimeExpired(current, Date.now())) {
      cancelPendingParallelBatch(ctx, current);
      persist(ctx, {
        ...cancelledParallelBatchState(current, { retry: false, recoveryRequired: false }),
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
    if (current?.parallelBatch?.status === "pending-host" && params.status !== "progress")
      return answer(BATCH_PENDING_PROGRESS, true);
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
    const builder = current.builder?.enabled ? current.builder : null;
    if (builder && params.status === "complete") {
      if (builder.lastGate !== "review-passed")
        return answer(
          `O Builder ainda não tem aprovação independente explícita (gate atual: ${builder.lastGate || "pendente"}). Aguarde ou corrija a revisão antes de concluir.`,
          true,
        );
      if (evidence.length === 0)
        return answer(
          "A conclusão do Builder exige evidências concretas relacionadas aos critérios de aceite.",
          true,
        );
      const validated = Array.isArray(current.validators) && current.validators.length > 0;
      if (validated && combinedValidationStatus(current.parallelBatch?.result) === "failed")
        return answer(
          "A validação pós-integração mais recente falhou. Corrija os resultados e rode um novo lote antes de concluir o Builder.",
          true,
        );
    }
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

  // ---- Builder rounds ----

  /** Sends the cancel notice of a pending batch; answers whether one was pending. @param {Ctx} ctx @param {GoalRecord | null} record */
  function cancelPendingParallelBatch(ctx, record) {
    const batch = record?.parallelBatch;
    if (!record || batch?.status !== "pending-host") return false;
    notify(
      ctx,
      PARALLEL_CANCEL_EVENT + JSON.stringify({ goalId: record.id, requestedAt: batch.requestedAt }),
    );
    return true;
  }

  /**
   * Plans and records a batch of the active goal and asks the front end for its run.
   * @param {Ctx} ctx @param {Record<string, unknown>[]} given
   * @returns {{ ok: true, message: string, taskIds: string[] } | { ok: false, message: string }}
   */
  function startParallelBatch(ctx, given) {
    const current = goal;
    if (current?.status !== "active")
      return { ok: false, message: "Só é possível iniciar workers com um objetivo ativo." };
    if (isGoalTimeExpired(current, Date.now())) {
      const reason = "Limite de tempo ativo atingido antes de iniciar a factory.";
      persist(ctx, { ...current, status: "budget-limited", pauseReason: reason });
      return { ok: false, message: reason };
    }
    if (current.parallelBatch?.status === "pending-host")
      return { ok: false, message: "Já existe um lote da factory aguardando resultado." };
    const builder = current.builder?.enabled ? current.builder : null;
    if (builder && nonNegative(builder.roundsUsed) >= builder.maxRounds)
      return {
        ok: false,
        message:
          "O Builder atingiu o limite de rodadas configurado; retome o objetivo com uma decisão humana ou inicie outro Builder.",
      };
    /** @type {Record<string, unknown>[]} */
    let tasks = given.map((task) => {
      /** @type {Record<string, unknown>} */
      const next = { ...task, ...roleFields(task.role) };
      if (!isKnownRole(task.role)) delete next.role;
      return next;
    });
    if (builder) {
      const roster =
        Array.isArray(builder.roster) && builder.roster.length > 0
          ? builder.roster
          : (current.parallelBatch?.tasks ?? []).map(participantOf);
      const complete =
        roster.length === tasks.length &&
        roster.every(
          (p) =>
            isObject(p) &&
            cleanText(p.id, 64) !== "" &&
            isKnownRole(p.role) &&
            cleanText(p.model, 240) !== "",
        );
      if (!complete)
        return {
          ok: false,
          message:
            "O roster persistido do Builder está incompleto. Configure uma nova equipe para continuar com modelos e papéis definidos.",
        };
      tasks = tasks.map((task, index) => {
        const p = roster[index];
        /** @type {Record<string, unknown>} */
        const next = {
          ...task,
          id: p.id,
          role: p.role,
          model: p.model,
          thinking: p.thinking || "auto",
          ...roleFields(p.role),
        };
        if (Array.isArray(p.scope) && p.scope.length > 0) next.files = p.scope;
        return next;
      });
      tasks = chainBuilderDependencies(tasks);
      const writes = tasks.some((task) => task.outputMode !== "analysis");
      if (!writes || !tasks.some((task) => isReviewRole(task.role)))
        return {
          ok: false,
          message:
            "Cada rodada do Builder precisa de ao menos um implementador e um revisor/QA independente.",
        };
    }
    const plan = planParallelTaskWorktrees(current, tasks);
    if (plan.reason !== "repo-unknown" || !plan.normalizedTasks || !plan.taskIds || !plan.waves)
      return { ok: false, message: planRefusal(plan) };
    const requestedAt = Date.now();
    /** @type {BatchRecord} */
    const batch = {
      status: "pending-host",
      requestedAt,
      tasks: plan.normalizedTasks,
      taskIds: plan.taskIds,
      waves: plan.waves,
      builderRound: builder ? nonNegative(builder.roundsUsed) + 1 : undefined,
    };
    const record = persist(ctx, {
      ...current,
      parallelTasksUsed: nonNegative(current.parallelTasksUsed) + tasks.length,
      builder: builder
        ? { ...builder, roundsUsed: nonNegative(builder.roundsUsed) + 1, lastGate: "pending" }
        : current.builder,
      parallelBatch: batch,
    });
    notify(ctx, PARALLEL_REQUEST_EVENT + JSON.stringify(parallelRequest(record, batch)));
    return {
      ok: true,
      taskIds: plan.taskIds,
      message: `Factory iniciada para ${tasks.length} workers. O host do Velmo executará os modelos escolhidos em worktrees isolados e registrará o resultado no objetivo.`,
    };
  }

  /** @param {Ctx} ctx @param {string} rest */
  function commandParallel(ctx, rest) {
    const words = rest.split(" ").filter((word) => word !== "");
    if (words[0] === "start") return commandParallelStart(ctx, rest);
    if (words[0] === "result") return commandParallelResult(ctx, rest);
    return notify(ctx, "Uso: /roruvo-goal parallel start|result ...", "warning");
  }

  /** @param {Ctx} ctx @param {string} rest */
  function commandParallelStart(ctx, rest) {
    if (goal?.status !== "active")
      return refuse(ctx, "Só é possível pedir workers paralelos com um objetivo ativo.");
    if (goal.parallelBatch?.status === "pending-host")
      return notify(
        ctx,
        "Já existe um lote paralelo aguardando o Roruvo; aguarde o resultado antes de pedir outro.",
        "warning",
      );
    let tasks;
    try {
      tasks = JSON.parse(textOption(rest, "tasks64") ?? "");
    } catch {
      tasks = null;
    }
    const valid =
      Array.isArray(tasks) &&
      tasks.length > 0 &&
      tasks.every(
        (task) =>
          isObject(task) && typeof task.id === "string" && typeof task.objective === "string",
      );
    if (!valid)
      return notify(
        ctx,
        "Uso: /roruvo-goal parallel start --tasks64=<base64 de [{id,objective,scope?,dependsOn?}]>",
        "warning",
      );
    const started = startParallelBatch(ctx, tasks);
    if (!started.ok) notify(ctx, started.message, "warning");
  }

  /** @param {Ctx} ctx @param {string} rest */
  function commandParallelResult(ctx, rest) {
    const current = goal;
    const batch = current?.parallelBatch;
    const reconciling = batch?.status === "done" && batch.recoveryRequired === true;
    if (!current || !batch || (batch.status !== "pending-host" && !reconciling))
      return notify(ctx, "Não há lote paralelo pendente para receber resultado.", "warning");
    const goalId = optionValue(rest, "goalId", "[A-Za-z0-9_-]+");
    const requestedAt = optionValue(rest, "requestedAt", DIGITS);
    if (
      (goalId !== null || requestedAt !== null || reconciling) &&
      (goalId !== current.id || requestedAt !== String(batch.requestedAt))
    )
      return notify(
        ctx,
        "O resultado não corresponde à rodada do Builder que está sendo reconciliada; ele foi ignorado.",
        "warning",
      );
    let result;
    try {
      result = JSON.parse(textOption(rest, "result64") ?? "");
    } catch {
      result = null;
    }
    if (!isObject(result))
      return notify(ctx, "Resultado de paralelismo malformado; ignorado.", "warning");

    /** @type {GoalRecord} */
    let record = current;
    if (reconciling) {
      record = { ...record, parallelBatch: { ...batch, recoveryRequired: false } };
      // The pause reason said the round was awaiting reconciliation; it no longer is.
      if (record.status === "paused")
        record.pauseReason =
          result.cancelled === true || result.stage === "aborted"
            ? RECONCILED_INTERRUPTED_ROUND
            : RECONCILED_ROUND_RESULT;
      const builder = record.builder;
      if (result.ok === true && builder?.enabled && typeof batch.builderRound === "number")
        record.builder = {
          ...builder,
          roundsUsed: Math.max(nonNegative(builder.roundsUsed), batch.builderRound),
          lastGate: "pending",
        };
    }
    if (result.cancelled === true || result.stage === "aborted") {
      if (!reconciling)
        record = cancelledParallelBatchState(record, {
          retry: record.status === "paused",
          recoveryRequired: false,
          result,
        });
      else record = { ...record, parallelBatch: { ...batch, recoveryRequired: false, result } };
      persist(ctx, record);
      return notify(ctx, "Workers interrompidos. Nenhuma alteração parcial foi integrada.");
    }
    return result.ok === true
      ? applySuccessfulResult(ctx, record, result)
      : applyUnsuccessfulResult(ctx, record, result);
  }

  /** @param {Ctx} ctx @param {GoalRecord} record @param {Record<string, unknown>} result */
  function applySuccessfulResult(ctx, record, result) {
    const batch = /** @type {BatchRecord} */ (record.parallelBatch);
    const summary = listOf(result.merged)
      .map((entry) => (isObject(entry) ? entry.taskId : entry))
      .filter((id) => typeof id === "string")
      .join(", ");
    const builder = record.builder?.enabled ? record.builder : null;
    const gate = builder ? builderGateForResult(batch.tasks, result) : undefined;
    const mustStop =
      builder !== null &&
      (gate === "blocked" ||
        gate === "missing-review-verdict" ||
        (gate !== "review-passed" && nonNegative(builder.roundsUsed) >= builder.maxRounds));
    /** @type {Record<string, unknown>} */
    const next = {
      ...record,
      parallelBatch: { ...batch, status: "done", recoveryRequired: false, result },
    };
    if (builder)
      next.builder = {
        ...builder,
        lastGate: gate,
        targetBaseCommit:
          typeof result.targetBaseCommit === "string"
            ? result.targetBaseCommit
            : builder.targetBaseCommit,
        resume: null,
      };
    if (mustStop) {
      next.status = "blocked";
      next.pauseReason =
        gate === "missing-review-verdict"
          ? "A revisão não apresentou um veredito explícito. Confira o parecer e retome o objetivo."
          : gate === "blocked"
            ? "Um revisor marcou a entrega como bloqueada. Confira o parecer e retome após resolver o impedimento."
            : "Limite de rodadas do Builder atingido com alterações solicitadas. Revise os achados e retome o objetivo.";
    }
    const saved = persist(ctx, next);
    const validation = validationSummary(result);
    if (mustStop) return notify(ctx, String(saved.pauseReason), "warning");
    if (saved.status === "active") {
      zu.sendUserMessage(
        builder
          ? `${makeContinuationPrompt(saved)}\n\nResultado da integração: as tarefas de implementação (${summary || "nenhuma alteração listada"}) foram integradas. ${validation}`
          : `Resultado do lote paralelo: todas as tarefas (${summary}) foram integradas com sucesso ao workspace atual. ${validation} Chame ruvo_roruvo_goal_progress quando apropriado.`,
      );
      return undefined;
    }
    notify(
      ctx,
      "Lote integrado; a execução foi pausada/parada antes da continuação. " +
        (combinedValidationStatus(result) === "failed"
          ? "A validação pós-integração não passou; confira os detalhes no painel antes de retomar."
          : "Nenhuma nova instrução foi enviada ao modelo."),
    );
    return undefined;
  }

  /** @param {Ctx} ctx @param {GoalRecord} record @param {Record<string, unknown>} result */
  function applyUnsuccessfulResult(ctx, record, result) {
    const batch = /** @type {BatchRecord} */ (record.parallelBatch);
    const outcome = outcomeText(result);
    const builder = record.builder?.enabled ? record.builder : null;
    const gate = builder ? builderGateForResult(batch.tasks, result) : undefined;
    const checkpoint =
      gate === "changes-required" ? builderCorrectionCheckpoint(record, batch.tasks, result) : null;
    const roster = Array.isArray(builder?.roster) ? builder.roster : [];
    const fits =
      roster.length <=
      Math.max(0, MAX_BUILDER_TASKS_PER_GOAL - nonNegative(record.parallelTasksUsed));
    const roundsLeft = builder !== null && nonNegative(builder.roundsUsed) < builder.maxRounds;
    const retry =
      builder !== null &&
      record.status === "active" &&
      gate === "changes-required" &&
      checkpoint !== null &&
      roundsLeft &&
      fits;
    let reason;
    if (!retry) {
      if (builder && gate === "changes-required" && checkpoint === null)
        reason =
          "O Builder não pode reaproveitar esta rodada com segurança: falta um candidato/branch limpo ou a base do projeto mudou. Confira os worktrees preservados antes de retomar.";
      else if (builder && !roundsLeft)
        reason =
          "Limite de rodadas do Builder atingido com alterações solicitadas. Revise os achados e retome com uma decisão humana.";
      else if (builder && !fits)
        reason =
          "O orçamento de workers não comporta outra rodada do Builder. Revise os achados e ajuste a equipe/orçamento.";
      else
        reason = `${sentence(`Lote paralelo com resultado parcial: ${outcome}`)} Decisão humana necessária antes de continuar.`;
    }
    /** @type {Record<string, unknown>} */
    const next = {
      ...record,
      status: retry ? "active" : "blocked",
      parallelBatch: { ...batch, status: "done", recoveryRequired: false, result },
      pauseReason: reason,
    };
    if (builder)
      next.builder = checkpoint
        ? {
            ...builder,
            lastGate: gate,
            targetBaseCommit: checkpoint.targetBaseCommit,
            resume: checkpoint,
          }
        : { ...builder, lastGate: gate };
    const saved = persist(ctx, next);
    if (!retry)
      return notify(
        ctx,
        sentence(
          `Lote paralelo bloqueado para decisão humana. ${outcome}${reason ? ` · ${reason}` : ""}`,
        ),
        "warning",
      );
    const used = nonNegative(saved.builder?.roundsUsed);
    const limit = saved.builder?.maxRounds ?? 0;
    zu.sendUserMessage(
      `${makeContinuationPrompt(saved)}\n\nA revisão independente pediu CHANGES. O candidato ${checkpoint?.candidateCommit} e as branches de recuperação foram preservados. Planeje uma correção focada nos pareceres acima e inicie agora a próxima rodada do Builder com o roster salvo; o host criará as novas worktrees a partir desse SHA e promoverá somente o próximo candidato aprovado. Rodada ${used}/${limit} concluída; limite de workers respeitado.`,
    );
    notify(
      ctx,
      `A revisão pediu ajustes. O Builder vai solicitar automaticamente a rodada ${used + 1}/${limit} sobre o candidato preservado.`,
    );
    return undefined;
  }

  // ---- the batch tool ----

  /** @param {{ tasks: Record<string, unknown>[] }} params @param {Ctx} ctx */
  function startParallelTasks(params, ctx) {
    syncGoal(ctx);
    const given = Array.isArray(params?.tasks) ? params.tasks : [];
    const tasks = given.map((task) => {
      /** @type {Record<string, unknown>} */
      const next = {
        ...task,
        id: cleanText(task.id, 64),
        objective: cleanText(task.objective, 2000),
        scope: cleanList(task.scope, 240, 40),
      };
      if (!isKnownRole(task.role)) delete next.role;
      const model = cleanText(task.model, 240);
      const thinking = cleanText(task.thinking, 40);
      if (model !== "") next.model = model;
      else delete next.model;
      if (thinking !== "") next.thinking = thinking;
      else delete next.thinking;
      if (task.dependsOn !== undefined) next.dependsOn = cleanList(task.dependsOn, 64, 6);
      return next;
    });
    const complete = tasks.every(
      (task) =>
        task.id !== "" && task.objective !== "" && /** @type {string[]} */ (task.scope).length > 0,
    );
    if (tasks.length < 2 || tasks.length > MAX_PARALLEL_TASKS || !complete)
      return answer(
        "Informe de dois a seis agentes, cada um com id, objetivo e escopo explícito de arquivos.",
        true,
      );
    const started = startParallelBatch(ctx, tasks);
    if (!started.ok) return answer(started.message, true);
    return answer(
      `${started.message} IDs: ${started.taskIds.join(", ")}. Aguarde o resultado antes de concluir o objetivo.`,
    );
  }

  const z = zu.zod;
  zu.registerCommand("roruvo-goal", {
    description:
      "Controlar o objetivo autônomo do Ruvo Roruvo (start, pause, resume, stop, status)",
    handler: handleCommand,
  });
  zu.registerTool({
    name: "ruvo_roruvo_start_parallel_tasks",
    label: "Iniciar factory de agentes do Roruvo",
    description:
      "Inicia de dois a seis agentes Ruvo em worktrees Git isoladas, com no máximo dois processos em paralelo. Cada agente pode definir modelo/pensamento no catálogo atual, papel, escopo e dependências; dependentes recebem os commits e a resposta final real dos anteriores. Use somente com um objetivo ativo; execução e escrita exigem aprovação do usuário.",
    parameters: z.object({
      tasks: z
        .array(
          z.object({
            id: z.string().min(1).max(64),
            objective: z.string().min(1).max(2000),
            role: z
              .enum(/** @type {[string, ...string[]]} */ ([...PARALLEL_AGENT_ROLES]))
              .optional(),
            model: z.string().min(1).max(240).optional(),
            thinking: z.string().min(1).max(40).optional(),
            scope: z.array(z.string().min(1).max(240)).min(1).max(40),
            dependsOn: z.array(z.string().min(1).max(64)).max(6).optional(),
          }),
        )
        .min(2)
        .max(MAX_PARALLEL_TASKS),
    }),
    approval: "exec",
    formatApprovalDetails: formatParallelApproval,
    /**
     * @param {string} _toolCallId @param {any} params @param {AbortSignal} _signal
     * @param {unknown} _onUpdate @param {Ctx} ctx
     */
    execute: (_toolCallId, params, _signal, _onUpdate, ctx) => startParallelTasks(params, ctx),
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
