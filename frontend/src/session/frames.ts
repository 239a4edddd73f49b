// Pure helpers that turn the agent's event frames into state changes:
// message shapes, tool steps, command output and token records.
import type { AgentMessage } from "../messages/types";
import { isObject, type Frame } from "../rpc/types";
import {
  MAX_ACTIVITY,
  MAX_COMMAND_OUTPUT,
  type ActivityStep,
  type AgentSessionState,
} from "./state";

export function asMessage(value: unknown): AgentMessage | null {
  return isObject(value) && typeof value.role === "string" ? (value as AgentMessage) : null;
}

/** The history as the agent answered it: `messages`, or a bare list. */
export function historyMessages(data: unknown): AgentMessage[] {
  const list = Array.isArray(data)
    ? data
    : isObject(data) && Array.isArray(data.messages)
      ? data.messages
      : [];
  return list.map(asMessage).filter((m): m is AgentMessage => m !== null);
}

/** Drops assistant messages with neither content nor error (a turn that never spoke). */
export function dropEmptyAssistant(messages: AgentMessage[]): AgentMessage[] {
  return messages.filter((m) => {
    if (m.role !== "assistant") return true;
    const c = m.content;
    const hasContent = typeof c === "string" ? c.length > 0 : Array.isArray(c) && c.length > 0;
    return hasContent || (typeof m.errorMessage === "string" && m.errorMessage.length > 0);
  });
}

/** Whether two values read from JSON hold the same data. Plain loops: it runs cold, once a turn. */
function sameData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameData(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  let n = 0;
  for (const k in ra) {
    if (!Object.prototype.hasOwnProperty.call(rb, k) || !sameData(ra[k], rb[k])) return false;
    n++;
  }
  for (const k in rb) if (--n < 0 || !Object.prototype.hasOwnProperty.call(rb, k)) return false;
  return n === 0;
}

/**
 * The session as read, keeping each shown message object whose data the reading repeats, and
 * the shown list itself when nothing changed: what is drawn per message object is then drawn
 * again only for the messages that changed (after a turn, its last ones).
 */
export function keepShown(shown: AgentMessage[], read: AgentMessage[]): AgentMessage[] {
  let changed = shown.length !== read.length;
  const out = read.map((m, i) => {
    const old = shown[i];
    if (old !== undefined && sameData(old, m)) return old;
    changed = true;
    return m;
  });
  return changed ? out : shown;
}

/** Gives each user message without `entryId` the id of a branch item with the same text, each item once. */
export function linkBranchEntries(messages: AgentMessage[], branch: unknown): AgentMessage[] {
  const items =
    isObject(branch) && Array.isArray(branch.messages)
      ? branch.messages
      : Array.isArray(branch)
        ? branch
        : [];
  const used = new Set<number>();
  let linked = false;
  const out = messages.map((m) => {
    if (m.role !== "user" || m.entryId) return m;
    const text = typeof m.content === "string" ? m.content : messageTextOf(m);
    const at = items.findIndex(
      (item, i) =>
        !used.has(i) && isObject(item) && typeof item.entryId === "string" && item.text === text,
    );
    if (at < 0) return m;
    used.add(at);
    linked = true;
    return { ...m, entryId: (items[at] as { entryId: string }).entryId };
  });
  return linked ? out : messages;
}

function messageTextOf(m: AgentMessage): string {
  if (!Array.isArray(m.content)) return "";
  return m.content
    .filter((p) => isObject(p) && p.type === "text" && typeof p.text === "string")
    .map((p) => (p as { text: string }).text)
    .join("\n");
}

function summarize(args: unknown): string {
  if (!isObject(args)) return "";
  for (const key of ["command", "path", "file_path", "pattern", "url", "query"]) {
    if (typeof args[key] === "string") return (args[key] as string).slice(0, 200);
  }
  try {
    return JSON.stringify(args).slice(0, 200);
  } catch {
    return "";
  }
}

export function startStep(activity: ActivityStep[], frame: Frame, now: number): ActivityStep[] {
  const step: ActivityStep = {
    id: typeof frame.toolCallId === "string" ? frame.toolCallId : `step-${now}`,
    toolName: typeof frame.toolName === "string" ? frame.toolName : "",
    state: "running",
    summary: summarize(frame.args),
    startedAt: now,
  };
  return [step, ...activity.filter((s) => s.id !== step.id)].slice(0, MAX_ACTIVITY);
}

export function endStep(
  activity: ActivityStep[],
  frame: Frame,
  now: number,
  aborted: boolean,
): ActivityStep[] {
  const state = aborted ? "cancelled" : frame.isError === true ? "error" : "done";
  return activity.map((s) =>
    s.id === frame.toolCallId && s.state === "running" ? { ...s, state, endedAt: now } : s,
  );
}

/** The text of a "command_output" frame, trimmed; empty when it carries none. */
export function commandOutputText(frame: Frame): string {
  for (const key of ["output", "text", "message"]) {
    if (typeof frame[key] === "string")
      return (frame[key] as string).trim().slice(-MAX_COMMAND_OUTPUT);
  }
  if (Array.isArray(frame.content)) {
    const text = frame.content
      .filter((p) => isObject(p) && typeof p.text === "string")
      .map((p) => (p as { text: string }).text)
      .join("\n");
    return text.trim().slice(-MAX_COMMAND_OUTPUT);
  }
  return "";
}

export interface TokenRecord {
  id: string;
  createdAt: number;
  sessionId: string;
  provider: string;
  modelId: string;
  source: "session-turn";
  usage: {
    inputTokens: number | null;
    outputTokens: number | null;
    totalTokens: number | null;
    costUsd: number | null;
  };
}

const count = (v: unknown): number | null =>
  Number.isSafeInteger(v) && (v as number) >= 0 ? (v as number) : null;
const money = (v: unknown): number | null =>
  typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : null;

/** The token record of a finished turn; null when the usage is empty or the session or model is unknown. */
export function tokenRecord(
  frame: Frame,
  session: AgentSessionState | null,
  turnStartMs: number,
  turnNumber: number,
  now: number,
): TokenRecord | null {
  const message = isObject(frame.message) ? frame.message : {};
  const usage = isObject(message.usage) ? message.usage : {};
  const u = {
    inputTokens: count(usage.input),
    outputTokens: count(usage.output),
    totalTokens: count(usage.totalTokens),
    costUsd: money(isObject(usage.cost) ? usage.cost.total : undefined),
  };
  if (
    u.inputTokens === null &&
    u.outputTokens === null &&
    u.totalTokens === null &&
    u.costUsd === null
  )
    return null;
  const model = isObject(message.model)
    ? message.model
    : isObject(session?.model)
      ? session!.model!
      : {};
  const provider = typeof model.provider === "string" ? model.provider : "";
  const modelId = typeof model.id === "string" ? model.id : "";
  const sessionId = typeof session?.sessionId === "string" ? session.sessionId : "";
  if (!provider || !modelId || !sessionId) return null;
  return {
    id: `${sessionId}:turn:${turnStartMs}:${turnNumber}`,
    createdAt: now,
    sessionId,
    provider,
    modelId,
    source: "session-turn",
    usage: u,
  };
}
