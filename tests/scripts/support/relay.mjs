// @ts-check
// The front end's relay between the goal extension in the agent and the Builder commands, without a
// window: request notices and pending rounds in state notices start `run_parallel_builder_batch`
// (through velmo-dispatch), cancel notices `cancel_parallel_builder_batch`, and rounds marked for
// reconciliation read their receipt; results go back to the agent as "/roruvo-goal parallel result".
//
// As the window does: `binary` always comes from the test's settings, never from a notice, and a
// request whose `cwd` is not the session's project folder runs no round and is answered with the
// "native-host" failure result.
import { realpathSync } from "node:fs";
import path from "node:path";

import { stagedModule } from "./folders.mjs";
import {
  GOAL_STATE_NOTICE,
  PARALLEL_CANCEL_NOTICE,
  PARALLEL_REQUEST_NOTICE,
} from "./generated.mjs";

// The cut the goal extension and the host use, and the extension's request of a pending round,
// from the staged modules.
const { cutText: cut } = await import(stagedModule("parallel-host", "goalValidation.mjs"));
const { parallelRequest } = await import(
  stagedModule("extensions", "ruvo-studio-goal-extension.mjs")
);

export const FOREIGN_FOLDER = "A pasta pedida pela rodada não é a pasta do projeto desta sessão.";
const RECEIPT_POLLS = 10;
const MAX_FAILED = 6;

/**
 * @typedef {{ call: (cmd: string, args?: unknown) => Promise<{ ok: boolean, value?: any, error?: string }> }} Dispatch
 * @typedef {{ goalId: string, requestedAt: number }} Round
 * @typedef {{
 *   dispatch: Dispatch,
 *   binary: string,
 *   projectFolder: string,
 *   sendToAgent: (frame: Record<string, unknown>) => void,
 *   wait?: (ms: number) => Promise<void>,
 *   waitMs?: number,
 *   deliver?: (round: Round, result: Record<string, unknown>) => boolean,
 * }} RelayOptions
 */

/** @param {string} folder */
function canonical(folder) {
  try {
    return realpathSync(folder);
  } catch {
    return path.resolve(folder);
  }
}

/** The result a failed round call becomes. @param {string} message @param {unknown} taskIds */
function failureResult(message, taskIds) {
  const ids = (Array.isArray(taskIds) ? taskIds : []).filter((id) => typeof id === "string");
  return {
    ok: false,
    stage: "native-host",
    message: cut(message, 800),
    workers: [],
    merged: [],
    conflicted: [],
    failed: ids.slice(0, MAX_FAILED).map((taskId) => ({ taskId, reason: cut(message, 500) })),
    noop: [],
  };
}

/**
 * The request of a pending round, rebuilt from the goal record as the extension builds its notice.
 * @param {Record<string, any>} record
 */
const requestOfRecord = (record) => parallelRequest(record, record.parallelBatch);

/** @param {RelayOptions} options */
export function createRelay({
  dispatch,
  binary,
  projectFolder,
  sendToAgent,
  wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  waitMs = 1500,
  deliver = () => true,
}) {
  const project = canonical(projectFolder);
  /** @type {Map<string, Round>} rounds being run, by identity */
  const running = new Map();
  /** @type {Set<string>} rounds being reconciled */
  const reconciling = new Set();
  /** @type {Promise<unknown>[]} */
  const inFlight = [];
  /** @type {{ cmd: string, args: any }[]} every command called, in order */
  const calls = [];
  /** @type {string[]} every result command sent, in order */
  const sent = [];

  /** @param {string} cmd @param {any} args */
  function call(cmd, args) {
    calls.push({ cmd, args });
    return dispatch.call(cmd, args);
  }

  /** @param {Round} round @param {Record<string, unknown>} result */
  function sendResult(round, result) {
    if (!deliver(round, result)) return;
    const result64 = Buffer.from(JSON.stringify(result).trim(), "utf8").toString("base64");
    const message = `/roruvo-goal parallel result --goalId=${round.goalId} --requestedAt=${round.requestedAt} --result64=${result64}`;
    sent.push(message);
    sendToAgent({ type: "prompt", message, streamingBehavior: "followUp" });
  }

  /** @param {Record<string, any>} request */
  async function runRound(request) {
    const round = { goalId: String(request.goalId), requestedAt: Number(request.requestedAt) };
    const key = `${round.goalId}:${round.requestedAt}`;
    if (running.has(key)) return;
    running.set(key, round);
    try {
      if (typeof request.cwd === "string" && canonical(request.cwd) !== project)
        return sendResult(round, failureResult(FOREIGN_FOLDER, request.taskIds));
      const answer = await call("run_parallel_builder_batch", {
        request: { ...request, binary, cwd: project },
      });
      if (!answer.ok)
        return sendResult(round, failureResult(String(answer.error ?? ""), request.taskIds));
      const reply = answer.value;
      if (reply?.stage === "in-progress" || reply?.cancelled === true || reply?.stage === "aborted")
        return undefined;
      return sendResult(round, reply);
    } finally {
      running.delete(key);
    }
  }

  /** @param {Record<string, any>} record */
  async function reconcile(record) {
    const round = {
      goalId: String(record.id),
      requestedAt: Number(record.parallelBatch.requestedAt),
    };
    const key = `${round.goalId}:${round.requestedAt}`;
    if (reconciling.has(key)) return;
    reconciling.add(key);
    try {
      const taskIds = record.parallelBatch.taskIds;
      for (let poll = 0; poll < RECEIPT_POLLS; poll += 1) {
        const answer = await call("get_parallel_builder_batch_receipt", round);
        if (!answer.ok) return;
        const status = answer.value?.status;
        if (status === "in-progress") {
          await wait(waitMs);
          continue;
        }
        if (status === "missing")
          return sendResult(round, {
            ok: false,
            stage: "aborted",
            cancelled: true,
            message:
              "Nenhuma execução local foi iniciada para esta rodada. É seguro retomar manualmente.",
            merged: [],
            conflicted: [],
            failed: [],
            noop: [],
          });
        if (status !== "complete" && status !== "uncertain") return;
        const stored = answer.value.result;
        if (stored && typeof stored === "object") {
          const failed = Array.isArray(stored.failed) ? stored.failed : [];
          if (status === "uncertain" && failed.length === 0) {
            const message = String(stored.message || "A execução terminou sem recibo verificável.");
            return sendResult(round, {
              ...stored,
              stage: "journal-uncertain",
              failed: (Array.isArray(taskIds) ? taskIds : [])
                .slice(0, MAX_FAILED)
                .map((/** @type {string} */ taskId) => ({ taskId, reason: message })),
            });
          }
          return sendResult(round, stored);
        }
        const message = String(
          answer.value.message || "A execução terminou sem recibo verificável.",
        );
        return sendResult(round, {
          ok: false,
          stage: "journal-uncertain",
          message,
          merged: [],
          conflicted: [],
          failed: (Array.isArray(taskIds) ? taskIds : [])
            .slice(0, MAX_FAILED)
            .map((/** @type {string} */ taskId) => ({ taskId, reason: message })),
          noop: [],
        });
      }
    } finally {
      reconciling.delete(key);
    }
  }

  /** @param {Round & { requestedAt?: number }} notice */
  async function cancel(notice) {
    const rounds =
      typeof notice.requestedAt === "number"
        ? [{ goalId: notice.goalId, requestedAt: notice.requestedAt }]
        : [...running.values()].filter((round) => round.goalId === notice.goalId);
    for (const round of rounds) await call("cancel_parallel_builder_batch", round);
  }

  /** @param {Promise<unknown>} job */
  function track(job) {
    inFlight.push(job);
  }

  return {
    calls,
    sent,
    /** Feeds one frame the agent wrote. @param {any} frame */
    frame(frame) {
      if (frame?.type !== "extension_ui_request") return;
      if (frame.method !== "notify" && frame.method !== "setStatus") return;
      const text = typeof frame.message === "string" ? frame.message : frame.text;
      if (typeof text !== "string") return;
      if (text.startsWith(PARALLEL_REQUEST_NOTICE))
        return track(runRound(JSON.parse(text.slice(PARALLEL_REQUEST_NOTICE.length))));
      if (text.startsWith(PARALLEL_CANCEL_NOTICE))
        return track(cancel(JSON.parse(text.slice(PARALLEL_CANCEL_NOTICE.length))));
      if (!text.startsWith(GOAL_STATE_NOTICE)) return;
      const record = JSON.parse(text.slice(GOAL_STATE_NOTICE.length));
      const batch = record?.parallelBatch;
      if (batch?.status === "pending-host") return track(runRound(requestOfRecord(record)));
      if (batch?.status === "done" && batch.recoveryRequired === true)
        return track(reconcile(record));
      return undefined;
    },
    /** Resolves once every call started so far has ended. */
    async settle() {
      while (inFlight.length > 0) await inFlight.shift();
    },
  };
}
