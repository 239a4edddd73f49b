// @ts-check
// The Builder host's entry: reads one batch request from standard input, checks it and the
// project's repository, runs the integration and writes exactly one result on standard output,
// on success and on every failure. Diagnostics go to standard error only; the process never sets
// an exit status itself and ends once the result is flushed and nothing else keeps it alive.
import { spawnSync } from "node:child_process";
import { existsSync, realpathSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { cutText, maskSecrets } from "./goalValidation.mjs";
import { inspectWorktreeSupport, isValidWorktreeId } from "./goalWorktree.mjs";
import {
  normalizeBuilderResume,
  runParallelIntegration,
  validateBuilderTaskGraph,
} from "./parallelIntegrator.mjs";

const MIN_TASKS = 2;
const MAX_TASKS = 6;
const MAX_WAVES = 6;
const MAX_WAVE_SIZE = 2;
const MAX_VALIDATORS = 5;
const MAX_FAILURE_MESSAGE_CHARS = 1000;
const MAX_FAILURE_REASON_CHARS = 500;
const MAX_FAILED_TASKS = 6;
const MARKER_POLL_MS = 200;
const CONFIG_PATH_TIMEOUT_MS = 15_000;

const DIRTY_MESSAGE =
  "Há alterações rastreadas no workspace; a integração foi bloqueada para preservá-las.";
const DETACHED_MESSAGE =
  "O repositório está em HEAD destacado; a integração segura exige uma branch ativa.";
const MANUAL_ROUTE_REASON = "modelo e pensamento escolhidos para este agente";
const DEFAULT_ROUTE_REASON = "modelo padrão do Ruvo";

/**
 * @import { BuilderBatchResult } from "./limits.gen.mjs"
 * @import { Plan } from "./batchMerges.mjs"
 * @import { BuilderResume } from "./builderGate.mjs"
 * @import { GoalContext, Task } from "./workerPrompts.mjs"
 * @import { WorkerRoute } from "./workerProcesses.mjs"
 */
/**
 * A checked batch request.
 * @typedef {{ goalId: string, tasks: (Task & { id: string })[], taskIds: string[],
 *   waves: string[][], cwd: string, binary: string, builderMode: boolean,
 *   builderResume: BuilderResume | null, validators: unknown[],
 *   goalContext: GoalContext | null }} BatchRequest
 * @typedef {{ request: BatchRequest | null, signal: AbortSignal | null,
 *   poll: NodeJS.Timeout | undefined, written: boolean }} HostRun
 * @typedef {{ markerPath?: string, input?: AsyncIterable<string | Buffer>,
 *   output?: { write(text: string): unknown },
 *   integrate?: typeof runParallelIntegration, configPathTimeoutMs?: number }} HostOptions
 */

// A failure with its own stage; any other exception is a "host-error" (or "aborted" once the
// batch was cancelled).
class HostFailure extends Error {
  /**
   * @param {string} stage
   * @param {string} message
   */
  constructor(stage, message) {
    super(message);
    this.stage = stage;
  }
}

/** @type {(message: string) => never} */
const refuse = (message) => {
  throw new HostFailure("host-error", message);
};
/**
 * @param {unknown} value
 * @returns {value is Record<string, unknown>}
 */
const isObject = (value) => value !== null && typeof value === "object";
/**
 * @param {unknown} value
 * @returns {value is string}
 */
const isNonEmptyText = (value) => typeof value === "string" && value !== "";
/**
 * @param {unknown} value
 * @returns {unknown[]}
 */
const listOf = (value) => (Array.isArray(value) ? value : []);

// The tasks and their ids, in the persisted order: 2 to 6 of each, ids valid and distinct, each
// task an object with its id and an objective.
/** @param {Record<string, unknown>} value */
function checkTasks(value) {
  const tasks = listOf(value.tasks);
  const taskIds = listOf(value.taskIds);
  if (tasks.length < MIN_TASKS || tasks.length > MAX_TASKS || tasks.length !== taskIds.length) {
    refuse("O lote do Builder precisa conter de 2 a 6 tarefas correspondentes.");
  }
  if (!taskIds.every(isValidWorktreeId) || new Set(taskIds).size !== taskIds.length) {
    refuse("IDs de worker inválidos ou repetidos.");
  }
  const inOrder = tasks.every(
    /** @returns {task is Task & { id: string }} */
    (task, index) =>
      isObject(task) &&
      !Array.isArray(task) &&
      task.id === taskIds[index] &&
      typeof task.objective === "string" &&
      task.objective.trim() !== "",
  );
  if (!inOrder) refuse("Tarefas inválidas ou fora da ordem persistida.");
  return { tasks, taskIds };
}

// The waves: at most six of one or two known tasks each, every task in exactly one, after every
// task it depends on.
/**
 * @param {Record<string, unknown>} value
 * @param {(Task & { id: string })[]} tasks
 * @param {string[]} taskIds
 * @returns {string[][]}
 */
function checkWaves(value, tasks, taskIds) {
  const waves = listOf(value.waves).slice(0, MAX_WAVES);
  if (waves.length === 0)
    refuse(
      "Checkpoint sem ondas persistidas; retome a partir do Builder para criar uma nova rodada.",
    );
  const byId = new Map(tasks.map((task) => [task.id, task]));
  /** @type {Set<unknown>} */
  const named = new Set();
  /** @type {Set<unknown>} */
  const finished = new Set();
  for (const wave of waves) {
    if (!Array.isArray(wave) || wave.length < 1 || wave.length > MAX_WAVE_SIZE) {
      refuse("Uma onda do Builder ultrapassa o limite de concorrência.");
    }
    for (const id of wave) {
      const task = byId.get(id);
      if (task === undefined || named.has(id))
        refuse("Ondas do Builder contêm uma tarefa desconhecida ou repetida.");
      named.add(id);
      if (!listOf(task.dependsOn).every((prerequisite) => finished.has(prerequisite))) {
        refuse("As dependências persistidas não permitem iniciar esta onda.");
      }
    }
    // A wave's tasks run together: none is finished before the whole wave is.
    wave.forEach((id) => finished.add(id));
  }
  if (taskIds.some((id) => !named.has(id)))
    refuse("As ondas não cobrem todas as tarefas persistidas.");
  return /** @type {string[][]} */ (waves);
}

/**
 * @param {unknown} value
 * @returns {BatchRequest}
 */
export function validateRequest(value) {
  if (!isObject(value)) return refuse("Solicitação do Builder inválida.");
  const { goalId } = value;
  if (!isValidWorktreeId(goalId)) return refuse("ID do Builder inválido.");
  const { tasks, taskIds } = checkTasks(value);
  const waves = checkWaves(value, tasks, taskIds);
  const { cwd, binary } = value;
  if (!isNonEmptyText(cwd) || !isNonEmptyText(binary)) {
    return refuse("A pasta do projeto ou o executável Ruvo não foi informado.");
  }

  const builderMode = value.builderMode === true;
  if (builderMode) {
    const contract = validateBuilderTaskGraph(tasks);
    if (!contract.ok) refuse(`Contrato do Builder inválido: ${contract.reason}.`);
  } else if (value.builderResume !== undefined && value.builderResume !== null) {
    refuse("Somente um lote Builder pode retomar um candidato revisado.");
  }
  let builderResume = null;
  if (builderMode) {
    try {
      builderResume = normalizeBuilderResume(value.builderResume, goalId);
    } catch (error) {
      refuse(error instanceof Error ? error.message : String(error));
    }
  }
  return {
    goalId,
    tasks,
    taskIds,
    waves,
    cwd,
    binary,
    builderMode,
    builderResume,
    validators: listOf(value.validators).slice(0, MAX_VALIDATORS),
    goalContext: isObject(value.goalContext) ? value.goalContext : null,
  };
}

/** @param {AsyncIterable<string | Buffer>} input */
async function readStandardInput(input) {
  /** @type {Buffer[]} */
  const chunks = [];
  for await (const chunk of input)
    chunks.push(typeof chunk === "string" ? Buffer.from(chunk) : chunk);
  return Buffer.concat(chunks).toString("utf8");
}

// The agent's user skills folder from `<binary> config path`, or null: a failed, slow, empty or
// relative answer (which would name a folder under the repository) only leaves the user's
// playbooks out.
/**
 * @param {string} binary
 * @param {string} cwd
 * @param {number} timeoutMs
 */
function userSkillsFolder(binary, cwd, timeoutMs) {
  const run = spawnSync(binary, ["config", "path"], {
    cwd,
    encoding: "utf8",
    timeout: timeoutMs,
    stdio: ["ignore", "pipe", "pipe"],
    windowsHide: true,
  });
  if (run.error || run.status !== 0 || typeof run.stdout !== "string") return null;
  const folder = run.stdout.trim().replace(/^["']/, "").replace(/["']$/, "");
  return path.isAbsolute(folder) ? path.join(folder, "skills") : null;
}

/**
 * @param {Task} task
 * @returns {WorkerRoute}
 */
function workerRoute(task) {
  const model = typeof task.model === "string" ? task.model.trim() : "";
  const manual = model !== "";
  return {
    tier: manual ? "manual" : "uncertain",
    classifierSource: manual ? "manual" : "none",
    routerCostUsd: null,
    model,
    thinking: typeof task.thinking === "string" ? task.thinking : "auto",
    routeReason: manual ? MANUAL_ROUTE_REASON : DEFAULT_ROUTE_REASON,
  };
}

/**
 * @param {BatchRequest} request
 * @param {string} targetBranch
 */
function integrationPlan(request, targetBranch) {
  /** @type {Plan} */
  const plan = {
    mode: "parallel-worktrees",
    goalId: request.goalId,
    targetBranch,
    waves: request.waves,
    workers: request.tasks.map((task) => ({ taskId: task.id, task })),
  };
  if (request.builderMode) plan.builderResume = request.builderResume;
  plan.integration = { builderReviewGate: request.builderMode };
  return plan;
}

/** @returns {BuilderBatchResult} */
function cancelledBeforeWork() {
  return {
    ok: false,
    stage: "aborted",
    cancelled: true,
    workers: [],
    merged: [],
    conflicted: [],
    failed: [],
    noop: [],
  };
}

// The batch, steps after the request: `run` records the request and the signal as soon as they
// exist, so that a failure can say which tasks it stopped and whether it was a cancellation.
/**
 * @param {HostRun} run
 * @param {HostOptions} options
 */
async function runBatch(run, options) {
  const {
    markerPath = "",
    input = process.stdin,
    integrate = runParallelIntegration,
    configPathTimeoutMs = CONFIG_PATH_TIMEOUT_MS,
  } = options;
  const request = validateRequest(JSON.parse(await readStandardInput(input)));
  run.request = request;
  if (markerPath !== "" && existsSync(markerPath)) return cancelledBeforeWork();

  const support = inspectWorktreeSupport(request.cwd);
  if (!support.ok) throw new HostFailure("repo-check", support.message ?? support.reason);
  if (support.dirty) throw new HostFailure("plan", DIRTY_MESSAGE);
  if (support.headBranch === null) throw new HostFailure("plan", DETACHED_MESSAGE);

  const controller = new AbortController();
  run.signal = controller.signal;
  if (markerPath !== "") {
    run.poll = setInterval(() => {
      if (!controller.signal.aborted && existsSync(markerPath)) controller.abort();
    }, MARKER_POLL_MS);
    run.poll.unref();
  }

  const userSkills = userSkillsFolder(request.binary, request.cwd, configPathTimeoutMs);
  const skillRoots = [path.join(support.repoRoot, ".ruvo", "skills")];
  if (userSkills !== null) skillRoots.push(userSkills);
  const workerRoutes = Object.fromEntries(
    request.tasks.map((task) => [task.id, workerRoute(task)]),
  );
  return integrate(integrationPlan(request, support.headBranch), {
    binary: request.binary,
    repoRoot: support.repoRoot,
    workerRoutes,
    validators: request.validators,
    goalContext: request.goalContext,
    skillRoots,
    signal: controller.signal,
  });
}

// The failure form: the message masked (it can carry git, file-system or process output, and
// results reach receipts, the window and the agent's next prompt) before it is cut.
/**
 * @param {unknown} error
 * @param {HostRun} run
 * @returns {BuilderBatchResult}
 */
function hostFailure(error, run) {
  const cancelled = run.signal?.aborted === true;
  const stage = error instanceof HostFailure ? error.stage : cancelled ? "aborted" : "host-error";
  const text = maskSecrets(error instanceof Error ? error.message : String(error));
  const message = cutText(text, MAX_FAILURE_MESSAGE_CHARS);
  const reason = cutText(text, MAX_FAILURE_REASON_CHARS);
  const taskIds = run.request ? run.request.taskIds.slice(0, MAX_FAILED_TASKS) : [];
  /** @type {BuilderBatchResult} */
  const result = {
    ok: false,
    stage,
    message,
    workers: [],
    merged: [],
    conflicted: [],
    failed: taskIds.map((taskId) => ({ taskId, reason })),
    noop: [],
  };
  if (stage === "aborted") result.cancelled = true;
  return result;
}

// Runs one batch and writes its one result. Every exception and every unhandled rejection
// becomes the failure form; whatever comes after the first result is only reported on standard
// error. Options (tests): markerPath, input, output, integrate, configPathTimeoutMs.
/** @param {HostOptions} [options] */
export async function main(options = {}) {
  const output = options.output ?? process.stdout;
  /** @type {HostRun} */
  const run = { request: null, signal: null, poll: undefined, written: false };
  /** @param {BuilderBatchResult} result */
  const write = (result) => {
    if (run.written) return;
    run.written = true;
    clearInterval(run.poll);
    output.write(JSON.stringify(result));
  };
  /** @param {unknown} error */
  const fail = (error) => {
    if (run.written) {
      const text = error instanceof Error ? (error.stack ?? error.message) : error;
      process.stderr.write(`Builder: falha após o resultado: ${maskSecrets(text)}\n`);
    }
    write(hostFailure(error, run));
  };
  process.on("unhandledRejection", fail);
  process.on("uncaughtException", fail);
  try {
    write(await runBatch(run, options));
  } catch (error) {
    fail(error);
  }
}

function isProcessEntry() {
  try {
    return (
      process.argv[1] !== undefined &&
      realpathSync(process.argv[1]) === realpathSync(fileURLToPath(import.meta.url))
    );
  } catch {
    return false;
  }
}

if (isProcessEntry()) main({ markerPath: process.argv[2] ?? "" });
