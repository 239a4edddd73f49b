// @ts-check
// One loaded extension's session: the goal it last read or wrote, the running validation's
// controller and the retry ledger, with the agent interface it was handed. Every handler takes it
// as its first argument; persisting a record and reporting the state go through here.
import path from "node:path";

import {
  GOAL_ENTRY,
  GOAL_STATE_EVENT,
  MAX_REMEMBERED_IDEMPOTENCY_KEYS,
  durationBudgetSeconds,
  nonNegative,
  ordered,
  readLatestGoal,
  recordJson,
  rememberedKeys,
  branchOf,
} from "./goalRecord.mjs";

/**
 * @typedef {import("./goalRecord.mjs").GoalRecord} GoalRecord
 * @typedef {import("./goalRecord.mjs").Ctx} Ctx
 * @typedef {import("./goalRecord.mjs").Zu} Zu
 * @typedef {import("./goalRecord.mjs").ToolAnswer} ToolAnswer
 * @typedef {{
 *   zu: Zu,
 *   goal: GoalRecord | null,
 *   validationController: AbortController | null,
 *   ledger: Map<string, { subcommand: string, at: number } | null>,
 *   agentDir: string,
 * }} GoalSession
 *   `ledger`: digest → subcommand and time of first use; null for keys known only from a stored
 *   record. `agentDir`: the agent folder of the user scope's programs, fixed when the extension
 *   is loaded.
 */

const IDLE_STATE = JSON.stringify({ schema: 1, status: "idle" });

/** A new session of the extension over the agent interface `zu`. @param {Zu} zu @returns {GoalSession} */
export function createGoalSession(zu) {
  return { zu, goal: null, validationController: null, ledger: new Map(), agentDir: agentFolder() };
}

/** The agent folder: `ZU_CODING_AGENT_DIR`, else `.ruvo/agent` in the home folder. */
export function agentFolder() {
  const explicit = process.env.ZU_CODING_AGENT_DIR;
  if (explicit) return explicit;
  const home = process.env.USERPROFILE || process.env.HOME || process.cwd();
  return path.join(home, ".ruvo", "agent");
}

/** @param {GoalSession} session @param {GoalRecord | null} record */
export function rebuildLedger(session, record) {
  session.ledger = new Map();
  if (record !== null)
    for (const digest of rememberedKeys(record)) session.ledger.set(digest, null);
}

/** @param {GoalSession} session @param {string} digest @param {string} subcommand */
export function remember(session, digest, subcommand) {
  session.ledger.set(digest, { subcommand, at: Date.now() });
  while (session.ledger.size > MAX_REMEMBERED_IDEMPOTENCY_KEYS) {
    const oldest = session.ledger.keys().next().value;
    if (oldest === undefined) break;
    session.ledger.delete(oldest);
  }
}

/**
 * The goal as the branch holds it now. The ledger is rebuilt when the branch's goal is not the
 * record this instance last wrote or read (another instance, a restart, a branch switch); keys of
 * refused commands, which no record carries, stay remembered otherwise.
 * @param {GoalSession} session @param {Ctx} ctx
 */
export function syncGoal(session, ctx) {
  const latest = readLatestGoal(branchOf(ctx));
  if (latest !== session.goal && !(latest && session.goal && sameRecord(latest, session.goal)))
    rebuildLedger(session, latest);
  session.goal = latest;
  return latest;
}

/** @param {GoalRecord} a @param {GoalRecord} b */
export function sameRecord(a, b) {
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
export function notify(ctx, text, level = "info") {
  ctx.ui.notify(text, level);
}

/** The state notice of the current goal, or the idle notice. @param {GoalSession} session @param {Ctx} ctx */
export function sendState(session, ctx) {
  notify(ctx, GOAL_STATE_EVENT + (session.goal ? recordJson(session.goal) : IDLE_STATE));
}

/** A refusal: the warning, then the state. @param {GoalSession} session @param {Ctx} ctx @param {string} text */
export function refuse(session, ctx, text) {
  notify(ctx, text, "warning");
  sendState(session, ctx);
}

/**
 * Appends the next record as the goal, charging the active time that ran since the last
 * persisting, and sends the state notice.
 * @param {GoalSession} session @param {Ctx} ctx @param {Record<string, unknown>} next
 */
export function persist(session, ctx, next) {
  const now = Date.now();
  let since;
  if (next.status === "active") since = next.activeSince;
  else if (session.goal?.status === "active") since = next.activeSince ?? session.goal.activeSince;
  const charged =
    typeof since === "number" && Number.isFinite(since) ? Math.max(0, (now - since) / 1000) : 0;
  const record = ordered({
    ...next,
    maxDurationSeconds: durationBudgetSeconds(next),
    elapsedSeconds: Math.floor(nonNegative(next.elapsedSeconds) + charged),
    activeSince: next.status === "active" ? now : undefined,
    updatedAt: now,
    idempotencyKeys: [...session.ledger.keys()],
  });
  session.goal = record;
  session.zu.appendEntry(GOAL_ENTRY, record);
  sendState(session, ctx);
  return record;
}

/** @param {string} text @param {boolean} isError @returns {ToolAnswer} */
export function answer(text, isError = false) {
  return { content: [{ type: "text", text }], isError };
}
