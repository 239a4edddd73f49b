// Delegated subagents as the agent reports them: reading its entries and
// events, keeping and ordering them, and reading transcript messages. Pure.
import type { AgentMessage } from "../messages";

export const MAX_SUBAGENTS = 30;
export const MAX_TRANSCRIPT_MESSAGES = 80;
export const MAX_TRANSCRIPT_TEXT = 4_000;
export interface Subagent {
  id: string;
  agent: string;
  status: string;
  index: number;
  agentSource?: string;
  description?: string;
  sessionFile?: string;
  parentToolCallId?: string;
  task?: string;
  assignment?: string;
  progress?: Record<string, unknown>;
  lastUpdate?: number;
}

const FINISHED = new Set([
  "completed",
  "done",
  "failed",
  "error",
  "aborted",
  "cancelled",
  "canceled",
]);

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined =>
  typeof v === "string" && v !== "" ? v : undefined;

function readStatus(v: unknown): string {
  const s = typeof v === "string" ? v.trim().toLowerCase() : "";
  return s === "started" ? "running" : s;
}

/** One entry of a `get_subagents` answer or a lifecycle payload; null without id or agent. */
export function readSubagent(value: unknown, position: number, now: number): Subagent | null {
  if (!isObject(value)) return null;
  const id = text(value.id);
  const agent = text(value.agent);
  if (!id || !agent) return null;
  const out: Subagent = {
    id,
    agent,
    status: readStatus(value.status),
    index: Number.isInteger(value.index) ? (value.index as number) : position,
    lastUpdate: typeof value.lastUpdate === "number" ? value.lastUpdate : now,
  };
  for (const k of [
    "agentSource",
    "description",
    "sessionFile",
    "parentToolCallId",
    "task",
    "assignment",
  ] as const) {
    const t = text(value[k]);
    if (t) out[k] = t;
  }
  if (isObject(value.progress)) out.progress = value.progress;
  return out;
}

/** A progress payload as an entry: id, status, description and agent come from `progress`. */
export function readProgressEvent(payload: unknown, now: number): Subagent | null {
  if (!isObject(payload) || !isObject(payload.progress)) return null;
  const p = payload.progress;
  return readSubagent(
    {
      ...payload,
      id: p.id,
      status: p.status,
      description: p.description ?? payload.description,
      agent: p.agent ?? payload.agent,
      progress: p,
    },
    typeof payload.index === "number" ? payload.index : 0,
    now,
  );
}

/** The group a status orders in: running, failed, other, completed, stopped. */
export function subagentGroup(status: string): number {
  if (["running", "active", "queued", "pending"].includes(status)) return 0;
  if (status === "failed" || status === "error") return 1;
  if (status === "completed" || status === "done") return 3;
  if (["aborted", "cancelled", "canceled", "stopped", "interrupted"].includes(status)) return 4;
  return 2;
}

/** Running first, then failed, other, completed, stopped; newest update, then index descending; at most 30. */
export function orderSubagents(list: readonly Subagent[]): Subagent[] {
  return list
    .slice()
    .sort(
      (a, b) =>
        subagentGroup(a.status) - subagentGroup(b.status) ||
        (b.lastUpdate ?? 0) - (a.lastUpdate ?? 0) ||
        b.index - a.index,
    )
    .slice(0, MAX_SUBAGENTS);
}

/** A refresh keeps the finished entries it knew and replaces the rest by the answer. */
export function refreshSubagents(
  known: readonly Subagent[],
  answer: unknown,
  now: number,
): Subagent[] {
  const raw = isObject(answer) && Array.isArray(answer.subagents) ? answer.subagents : [];
  const fresh = raw.map((v, i) => readSubagent(v, i, now)).filter((s): s is Subagent => s !== null);
  const ids = new Set(fresh.map((s) => s.id));
  const kept = known.filter((s) => FINISHED.has(s.status) && !ids.has(s.id));
  return orderSubagents([...fresh, ...kept]);
}

/** An event merges into its entry, keeping the old progress when the event has none. */
export function mergeSubagentEvent(known: readonly Subagent[], entry: Subagent): Subagent[] {
  const i = known.findIndex((s) => s.id === entry.id);
  if (i < 0) return orderSubagents([...known, entry]);
  const old = known[i];
  const merged: Subagent = { ...old, ...entry, progress: entry.progress ?? old.progress };
  if (!merged.progress) delete merged.progress;
  const next = known.slice();
  next[i] = merged;
  return orderSubagents(next);
}

const integer = (v: unknown): number | undefined =>
  typeof v === "number" && Number.isInteger(v) ? v : undefined;

/**
 * A subagent frame's payload merged into the list at once. A lifecycle or
 * event payload names the entry itself; a progress payload names it through
 * its `progress`. Members the payload lacks or gives with the wrong type keep
 * what the entry held (its progress among them); unknown members are ignored.
 * The list comes back unchanged when the payload names no id, or no agent for
 * an entry not yet listed.
 */
export function applySubagentFrame(
  known: readonly Subagent[],
  type: string,
  payload: unknown,
  now: number,
): Subagent[] {
  if (!isObject(payload)) return known.slice();
  const progress = isObject(payload.progress) ? payload.progress : undefined;
  const fromProgress = type === "subagent_progress";
  if (fromProgress && !progress) return known.slice();
  const pick = (k: string): unknown =>
    fromProgress && progress && progress[k] !== undefined ? progress[k] : payload[k];
  const id = text(pick("id"));
  if (!id) return known.slice();
  const at = known.findIndex((s) => s.id === id);
  const old = at >= 0 ? known[at] : undefined;
  const agent = text(pick("agent")) ?? old?.agent;
  if (!agent) return known.slice();
  const entry: Subagent = {
    ...old,
    id,
    agent,
    status: readStatus(pick("status")) || old?.status || "",
    index: integer(payload.index) ?? old?.index ?? known.length,
    lastUpdate: typeof payload.lastUpdate === "number" ? payload.lastUpdate : now,
  };
  for (const k of [
    "agentSource",
    "description",
    "sessionFile",
    "parentToolCallId",
    "task",
    "assignment",
  ] as const) {
    const t = text(pick(k));
    if (t) entry[k] = t;
  }
  if (progress) entry.progress = progress;
  const next = known.slice();
  if (at >= 0) next[at] = entry;
  else next.push(entry);
  return orderSubagents(next);
}

const TRANSCRIPT_ROLES = new Set(["user", "assistant", "custom", "toolResult"]);

function cutText(m: Record<string, unknown>): string {
  const c = m.content;
  if (typeof c === "string") return c;
  if (!Array.isArray(c)) return "";
  return c
    .filter((p) => isObject(p) && p.type === "text" && typeof p.text === "string")
    .map((p) => (p as { text: string }).text)
    .join("\n");
}

/** One transcript message cut as a reading keeps it; null when it has no text to show. */
export function readTranscriptMessage(v: unknown): AgentMessage | null {
  if (!isObject(v) || typeof v.role !== "string" || !TRANSCRIPT_ROLES.has(v.role)) return null;
  const out: AgentMessage = { role: v.role, content: cutText(v).slice(0, MAX_TRANSCRIPT_TEXT) };
  const cuts = {
    entryId: 300,
    localId: 300,
    customType: 300,
    attribution: 100,
    errorMessage: 500,
  } as const;
  for (const [k, n] of Object.entries(cuts)) {
    if (typeof v[k] === "string") out[k] = (v[k] as string).slice(0, n);
  }
  if (v.timestamp !== undefined) out.timestamp = v.timestamp;
  if ((out.content as string).trim() === "" && !out.errorMessage) return null;
  return out;
}
