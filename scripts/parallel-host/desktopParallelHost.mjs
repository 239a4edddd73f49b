// The Builder host's entry: reads one batch request from standard input, checks it and the
// project's repository, runs the integration and writes exactly one result on standard output,
// on success and on every failure. Diagnostics go to standard error only; the process never sets
// an exit status itself and ends once the result is flushed and nothing else keeps it alive.
import { spawnSync } from "node:child_process";
import { existsSync, realpathSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { maskSecrets } from "./goalValidation.mjs";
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

// A failure with its own stage; any other exception is a "host-error" (or "aborted" once the
// batch was cancelled).
class HostFailure extends Error {
  constructor(stage, message) {
    super(message);
    this.stage = stage;
  }
}

const refuse = (message) => {
  throw new HostFailure("host-error", message);
};
const isObject = (value) => value !== null && typeof value === "object";
const isNonEmptyText = (value) => typeof value === "string" && value !== "";
const listOf = (value) => (Array.isArray(value) ? value : []);

export function validateRequest(value) {
  if (!isObject(value)) refuse("Solicitação do Builder inválida.");
  const { goalId } = value;
  if (!isValidWorktreeId(goalId)) refuse("ID do Builder inválido.");
  const tasks = listOf(value.tasks);
  const taskIds = listOf(value.taskIds);
  if (tasks.length < MIN_TASKS || tasks.length > MAX_TASKS || tasks.length !== taskIds.length) {
    refuse("O lote do Builder precisa conter de 2 a 6 tarefas correspondentes.");
  }
  if (!taskIds.every(isValidWorktreeId) || new Set(taskIds).size !== taskIds.length) {
    refuse("IDs de worker inválidos ou repetidos.");
  }
  const inOrder = tasks.every(
    (task, index) =>
      isObject(task) &&
      !Array.isArray(task) &&
      task.id === taskIds[index] &&
      typeof task.objective === "string" &&
      task.objective.trim() !== "",
  );
  if (!inOrder) refuse("Tarefas inválidas ou fora da ordem persistida.");

  const waves = listOf(value.waves).slice(0, MAX_WAVES);
  if (waves.length === 0)
    refuse(
      "Checkpoint sem ondas persistidas; retome a partir do Builder para criar uma nova rodada.",
    );
  const byId = new Map(tasks.map((task) => [task.id, task]));
  const named = new Set();
  const finished = new Set();
  for (const wave of waves) {
    if (!Array.isArray(wave) || wave.length < 1 || wave.length > MAX_WAVE_SIZE) {
      refuse("Uma onda do Builder ultrapassa o limite de concorrência.");
    }
    for (const id of wave) {
      if (!byId.has(id) || named.has(id))
        refuse("Ondas do Builder contêm uma tarefa desconhecida ou repetida.");
      named.add(id);
      if (!listOf(byId.get(id).dependsOn).every((prerequisite) => finished.has(prerequisite))) {
        refuse("As dependências persistidas não permitem iniciar esta onda.");
      }
    }
    // A wave's tasks run together: none is finished before the whole wave is.
    wave.forEach((id) => finished.add(id));
  }
  if (taskIds.some((id) => !named.has(id)))
    refuse("As ondas não cobrem todas as tarefas persistidas.");
  if (!isNonEmptyText(value.cwd) || !isNonEmptyText(value.binary)) {
    refuse("A pasta do projeto ou o executável Ruvo não foi informado.");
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
      refuse(error.message);
    }
  }
  return {
    goalId,
    tasks,
    taskIds,
    waves,
    cwd: value.cwd,
    binary: value.binary,
    builderMode,
    builderResume,
    validators: listOf(value.validators).slice(0, MAX_VALIDATORS),
    goalContext: isObject(value.goalContext) ? value.goalContext : null,
  };
}

async function readStandardInput(input) {
  const chunks = [];
  for await (const chunk of input)
    chunks.push(typeof chunk === "string" ? Buffer.from(chunk) : chunk);
  return Buffer.concat(chunks).toString("utf8");
}

// The agent's user skills folder from `<binary> config path`, or null: a failed, slow or empty
// answer only leaves the user's playbooks out.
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
  return folder === "" ? null : path.join(folder, "skills");
}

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

function integrationPlan(request, targetBranch) {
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
function hostFailure(error, run) {
  const cancelled = run.signal?.aborted === true;
  const stage = error instanceof HostFailure ? error.stage : cancelled ? "aborted" : "host-error";
  const text = maskSecrets(error instanceof Error ? error.message : String(error));
  const message = text.slice(0, MAX_FAILURE_MESSAGE_CHARS);
  const reason = text.slice(0, MAX_FAILURE_REASON_CHARS);
  const taskIds = run.request ? run.request.taskIds.slice(0, MAX_FAILED_TASKS) : [];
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
export async function main(options = {}) {
  const output = options.output ?? process.stdout;
  const run = { request: null, signal: null, poll: null, written: false };
  const write = (result) => {
    if (run.written) return;
    run.written = true;
    clearInterval(run.poll);
    output.write(JSON.stringify(result));
  };
  const fail = (error) => {
    if (run.written)
      process.stderr.write(
        `Builder: falha após o resultado: ${maskSecrets(error?.stack ?? error)}\n`,
      );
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
