// @ts-check
// The agent workers of a Builder batch: each one an agent process in print mode in its task
// worktree, in a process group of its own, its frames read as they stream, its output bounded and
// what of its reply may travel on cleaned of host notices and secrets.
import {
  BoundedText,
  cutText,
  guardedGroupEnded,
  killProcessTree,
  maskSecrets,
  spawnGuardedGroup,
} from "./goalValidation.mjs";
import { isNonBlankText, runGit } from "./goalWorktree.mjs";

/**
 * @import { TaskRun } from "./batchMerges.mjs"
 * @import { DependencyReport, Task } from "./workerPrompts.mjs"
 */
/**
 * The model and thinking a worker runs with, and how they were chosen.
 * @typedef {{ tier: string, classifierSource: string, routerCostUsd: number | null,
 *   model: string, thinking: string, routeReason: string }} WorkerRoute
 * @typedef {{ inputTokens: number | null, outputTokens: number | null,
 *   totalTokens: number | null, costUsd: number | null }} Usage
 * @typedef {{ exitCode: number | null, timedOut: boolean, cancelled: boolean,
 *   durationMs: number, stdout: string, stderr: string, sawTerminalAgentEnd: boolean,
 *   assistantReply: string, usage: Usage | null }} WorkerOutcome
 * @typedef {{ binary: string, cwd: string, prompt: string, route?: WorkerRoute | null,
 *   signal?: AbortSignal | null, maxDurationSeconds?: unknown, outputMode?: string }} WorkerStart
 */

export const DEFAULT_WORKER_TIMEOUT_MS = 600_000;
export const MAX_PARALLEL_WORKERS_PER_WAVE = 2;
export const READ_ONLY_AGENT_TOOLS = ["read", "glob", "grep"];

const MAX_REPLY_CHARS = 2400;
const MAX_REPORT_REPLY_CHARS = 1400;
const DEFAULT_AGENT_MAX_TIME_SECONDS = 600;
const MIN_AGENT_MAX_TIME_SECONDS = 60;
const REPORT_GIT_TIMEOUT_MS = 5000;
// After the worker itself ended, how long its output pipes may stay open (held by a descendant
// that left its process group) before the outcome is answered without them.
const PIPE_GRACE_MS = 1000;

let workerTimeoutMs = DEFAULT_WORKER_TIMEOUT_MS;

// Shortens the host's limit of one worker for tests; called with nothing it restores the shipped
// limit. The host never calls it.
/** @param {number} [timeoutMs] */
export function setWorkerTimeoutForTests(timeoutMs) {
  workerTimeoutMs = timeoutMs ?? DEFAULT_WORKER_TIMEOUT_MS;
}

// The variation selectors stand alone: inside a class ESLint reads them as combining marks.
const ZERO_WIDTH = /[\u200B-\u200D]|\uFE0E|\uFE0F/g;
const LEADING_HOST_TAG = /^\s*<(?:irc|system-notice|system-reminder)(?=[\s/>])/i;
const MEMORY_NOTICE =
  /^\s*(?:>\s*)?(?:#{1,6}\s+)?(?:\p{Extended_Pictographic})?\s*(?:\*\*)?ai-memory:\s*(?:pending handoff from previous session|your usual choices)/iu;
const HOST_ELEMENTS = ["system-reminder", "irc", "system-notice"].map(
  (tag) => new RegExp(`<${tag}(?=[\\s/>])[^>]*>[\\s\\S]*?(?:</${tag}\\s*>|$)`, "gi"),
);

// What of an agent's reply or error output may reach results and other workers: host notices
// dropped, secrets masked, at most 2 400 characters.
/** @param {unknown} text */
export function safeWorkerReply(text) {
  let reply = String(text ?? "").replace(ZERO_WIDTH, "");
  if (LEADING_HOST_TAG.test(reply) || MEMORY_NOTICE.test(reply)) return "";
  for (const element of HOST_ELEMENTS) reply = reply.replace(element, "");
  return cutText(maskSecrets(reply), MAX_REPLY_CHARS);
}

/** @param {WorkerOutcome | null | undefined} outcome */
export function workerSucceeded(outcome) {
  return (
    outcome?.exitCode === 0 &&
    outcome.timedOut === false &&
    outcome.cancelled === false &&
    outcome.sawTerminalAgentEnd === true
  );
}

/** @param {unknown} value */
function agentMaxTimeSeconds(value) {
  const seconds = typeof value === "number" && Number.isFinite(value) ? Math.floor(value) : 0;
  return seconds === 0
    ? DEFAULT_AGENT_MAX_TIME_SECONDS
    : Math.max(MIN_AGENT_MAX_TIME_SECONDS, seconds);
}

/** @param {Omit<WorkerStart, "binary" | "cwd" | "signal">} start */
export function workerArguments({ prompt, route, maxDurationSeconds, outputMode }) {
  const args = ["-p"];
  const thinking = route?.thinking;
  if (isNonBlankText(thinking) && thinking !== "auto") args.push("--thinking", thinking);
  const model = route?.model;
  if (isNonBlankText(model)) args.push("--model", model);
  if (outputMode === "analysis")
    args.push("--tools", READ_ONLY_AGENT_TOOLS.join(","), "--no-extensions", "--no-pty");
  args.push(
    "--mode=json",
    "--no-session",
    `--max-time=${agentMaxTimeSeconds(maxDurationSeconds)}`,
    prompt,
  );
  return args;
}

/** @param {unknown} value */
const usageCount = (value) =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 ? Math.trunc(value) : null;

/** @param {{ content?: unknown, errorMessage?: unknown }} message */
function replyOfMessage(message) {
  let reply = "";
  if (typeof message.content === "string") {
    reply = message.content.trim();
  } else if (Array.isArray(message.content)) {
    reply = message.content
      .filter(
        /** @returns {block is { type: "text", text: string }} */
        (block) => block?.type === "text" && typeof block.text === "string",
      )
      .map((block) => block.text.trim())
      .filter((text) => text !== "")
      .join("\n");
  }
  if (reply === "" && typeof message.errorMessage === "string")
    reply = safeWorkerReply(message.errorMessage);
  return reply;
}

// Reads the frames of a worker's standard output as they stream in. Only the pieces of the one
// incomplete line are held; every complete line is parsed once and then dropped.
class FrameScan {
  sawTerminalAgentEnd = false;
  lastReply = "";
  /** @type {Usage} */
  usage = { inputTokens: null, outputTokens: null, totalTokens: null, costUsd: null };
  usageReported = false;
  /** @type {string[]} */
  #pending = [];

  /** @param {string} chunk */
  push(chunk) {
    let start = 0;
    for (let end = chunk.indexOf("\n"); end !== -1; end = chunk.indexOf("\n", start)) {
      let line = chunk.slice(start, end);
      if (this.#pending.length > 0) {
        this.#pending.push(line);
        line = this.#pending.join("");
        this.#pending = [];
      }
      this.#line(line);
      start = end + 1;
    }
    if (start < chunk.length) this.#pending.push(start === 0 ? chunk : chunk.slice(start));
  }

  end() {
    if (this.#pending.length > 0) this.#line(this.#pending.join(""));
    this.#pending = [];
  }

  /** @param {string} line */
  #line(line) {
    /** @type {any} parsed JSON, each member checked before use */
    let frame;
    try {
      frame = JSON.parse(line);
    } catch {
      return;
    }
    if (frame === null || typeof frame !== "object") return;
    if (frame.type === "agent_end") {
      if (frame.isTerminal === true) this.sawTerminalAgentEnd = true;
    } else if (frame.type === "message_end") {
      const message = frame.message;
      if (message !== null && typeof message === "object" && message.role === "assistant") {
        const reply = replyOfMessage(message);
        if (reply !== "") this.lastReply = reply;
      }
    } else if (frame.type === "turn_end") {
      const usage = frame.message?.usage;
      if (usage !== null && typeof usage === "object" && !Array.isArray(usage))
        this.#addUsage(usage);
    }
  }

  /** @param {{ input?: unknown, output?: unknown, totalTokens?: unknown, cost?: { total?: unknown } }} usage */
  #addUsage(usage) {
    /**
     * @param {"inputTokens" | "outputTokens" | "totalTokens"} field
     * @param {unknown} value
     */
    const add = (field, value) => {
      const count = usageCount(value);
      if (count === null) return;
      this.usage[field] = (this.usage[field] ?? 0) + count;
      this.usageReported = true;
    };
    add("inputTokens", usage.input);
    add("outputTokens", usage.output);
    add("totalTokens", usage.totalTokens);
    const cost = usage.cost?.total;
    if (typeof cost === "number" && Number.isFinite(cost) && cost >= 0) {
      this.usage.costUsd = Number(((this.usage.costUsd ?? 0) + cost).toFixed(12));
      this.usageReported = true;
    }
  }
}

// What one worker run gathers until it ends: its bounded output, its frames, and whether it was
// stopped at the time limit or cancelled.
class WorkerRun {
  started = Date.now();
  scan = new FrameScan();
  stdout = new BoundedText();
  stderr = new BoundedText();
  timedOut = false;
  cancelled = false;

  /** @param {unknown} error */
  startError(error) {
    const text = error instanceof Error ? error.message : String(error);
    this.stderr.add(`${this.stderr.text !== "" ? "\n" : ""}${text}`);
  }

  /**
   * @param {number | null} exitCode
   * @returns {WorkerOutcome}
   */
  outcome(exitCode) {
    this.scan.end();
    return {
      exitCode: Number.isInteger(exitCode) ? exitCode : null,
      timedOut: this.timedOut,
      cancelled: this.cancelled,
      durationMs: Date.now() - this.started,
      stdout: this.stdout.toString(),
      stderr: this.stderr.toString(),
      sawTerminalAgentEnd: this.scan.sawTerminalAgentEnd,
      assistantReply: safeWorkerReply(this.scan.lastReply),
      usage: this.scan.usageReported ? { ...this.scan.usage } : null,
    };
  }
}

// The worker's process, leading a process group of its own, or null when it could not start:
// some start failures (E2BIG for an argument past 128 KiB) are thrown rather than emitted.
/**
 * @param {WorkerStart} start
 * @param {WorkerRun} run
 */
function spawnWorker({ binary, cwd, prompt, route = null, maxDurationSeconds, outputMode }, run) {
  try {
    return spawnGuardedGroup(
      binary,
      workerArguments({ prompt, route, maxDurationSeconds, outputMode }),
      { cwd },
    );
  } catch (error) {
    run.startError(error);
    return null;
  }
}

// Runs one agent worker in print mode in `cwd` and answers its outcome; never throws. The worker's
// process group is killed at the host's time limit, on cancellation and once the worker itself
// has ended (descendants left behind in it hold its pipes open).
/**
 * @param {WorkerStart} start
 * @returns {Promise<WorkerOutcome>}
 */
export function runWorker(start) {
  return new Promise((resolve) => {
    const run = new WorkerRun();
    const worker = spawnWorker(start, run);
    if (worker === null) {
      resolve(run.outcome(null));
      return;
    }
    const { signal } = start;
    const pid = worker.pid;
    let done = false;
    /** @type {NodeJS.Timeout | undefined} */
    let grace;
    const onAbort = () => {
      run.cancelled = true;
      killProcessTree(worker);
    };
    const timer = setTimeout(() => {
      run.timedOut = true;
      killProcessTree(worker);
    }, workerTimeoutMs);
    /** @param {number | null} exitCode */
    const finish = (exitCode) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      clearTimeout(grace);
      signal?.removeEventListener("abort", onAbort);
      if (pid) guardedGroupEnded(pid);
      resolve(run.outcome(exitCode));
    };

    worker.stdout.setEncoding("utf8");
    worker.stderr.setEncoding("utf8");
    worker.stdout.on("data", (chunk) => {
      run.scan.push(chunk);
      run.stdout.add(chunk);
    });
    worker.stderr.on("data", (chunk) => run.stderr.add(chunk));
    worker.on("error", (error) => {
      run.startError(error);
      if (!worker.pid) finish(null);
    });
    worker.on("exit", (code) => {
      killProcessTree(worker);
      grace = setTimeout(() => {
        worker.stdout.destroy();
        worker.stderr.destroy();
        finish(code);
      }, PIPE_GRACE_MS);
    });
    worker.on("close", (code) => finish(code));
    if (signal?.aborted) onAbort();
    else signal?.addEventListener("abort", onAbort, { once: true });
  });
}

/**
 * @param {Task | null | undefined} task
 * @param {Map<string, TaskRun>} runs
 */
export function buildParallelDependencyReports(task, runs) {
  /** @type {DependencyReport[]} */
  const reports = [];
  for (const id of Array.isArray(task?.dependsOn) ? task.dependsOn : []) {
    const run = runs.get(id);
    if (!run) continue;
    const reply = run.outcome?.assistantReply ?? "";
    if (reply === "" && !run.path) continue;
    /** @type {DependencyReport} */
    const report = {
      taskId: id,
      role: run.task?.role,
      outputMode: run.task?.outputMode,
      model: run.route?.model,
    };
    if (run.path) {
      const head = runGit(["rev-parse", "HEAD"], run.path, REPORT_GIT_TIMEOUT_MS);
      if (head.ok) report.commit = head.stdout.trim();
    }
    report.reply = cutText(reply, MAX_REPORT_REPLY_CHARS);
    reports.push(report);
  }
  return reports;
}
