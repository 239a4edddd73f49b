// Per-session composer data: drafts, queued prompts, prompt attempts and
// interrupted runs. Entries keep insertion order; "the last N sessions"
// are the last N entries.
import {
  KEY_INTERRUPTED_TURNS,
  KEY_PROMPT_ATTEMPTS,
  KEY_PROMPT_QUEUES,
  KEY_SESSION_DRAFTS,
} from "./keys";
import {
  isFiniteNumber,
  isNonEmptyText,
  isRecord,
  lastN,
  pageStore,
  readJson,
  writeJson,
  type KeyValueStore,
} from "./local";

export const MAX_DRAFT_SESSIONS = 50;
export const MAX_QUEUE_SESSIONS = 50;
export const MAX_QUEUED_PROMPTS = 20;
export const MAX_QUEUED_TEXT = 100_000;
export const MAX_ATTEMPTS = 50;
export const MAX_ATTEMPT_ATTACHMENTS = 20;
export const MAX_INTERRUPTED_TURNS = 50;

function lastEntries<T>(entries: [string, T][], n: number): Record<string, T> {
  return Object.fromEntries(lastN(entries, n));
}

// --- drafts

export function normalizeDrafts(value: unknown): Record<string, string> {
  if (!isRecord(value)) return {};
  const entries = Object.entries(value).filter((e): e is [string, string] => isNonEmptyText(e[1]));
  return lastEntries(entries, MAX_DRAFT_SESSIONS);
}
export const readDrafts = (store: KeyValueStore | null = pageStore()) =>
  normalizeDrafts(readJson(KEY_SESSION_DRAFTS, store));

/** Stores (or, for an empty text, removes) one session's draft; that session becomes the newest. */
export function writeDraft(
  sessionId: string,
  text: string,
  store: KeyValueStore | null = pageStore(),
): boolean {
  const drafts = readDrafts(store);
  delete drafts[sessionId];
  if (text.length > 0) drafts[sessionId] = text;
  return writeJson(KEY_SESSION_DRAFTS, normalizeDrafts(drafts), store);
}

// --- queued prompts

export interface QueuedPrompt {
  id: string;
  text: string;
  createdAt: number;
  deliveryState?: "uncertain";
}

function readQueuedPrompt(v: unknown): QueuedPrompt | null {
  if (
    !isRecord(v) ||
    !isNonEmptyText(v.id) ||
    typeof v.text !== "string" ||
    !isFiniteNumber(v.createdAt)
  )
    return null;
  if (v.text.length > MAX_QUEUED_TEXT) return null;
  if (v.deliveryState !== undefined && v.deliveryState !== "uncertain") return null;
  const p: QueuedPrompt = { id: v.id, text: v.text, createdAt: v.createdAt };
  if (v.deliveryState === "uncertain") p.deliveryState = "uncertain";
  return p;
}

export function normalizePromptQueues(value: unknown): Record<string, QueuedPrompt[]> {
  if (!isRecord(value)) return {};
  const entries: [string, QueuedPrompt[]][] = [];
  for (const [sessionId, list] of Object.entries(value)) {
    if (!Array.isArray(list)) continue;
    const prompts = list
      .map(readQueuedPrompt)
      .filter((p): p is QueuedPrompt => p !== null)
      .slice(0, MAX_QUEUED_PROMPTS);
    if (prompts.length) entries.push([sessionId, prompts]);
  }
  return lastEntries(entries, MAX_QUEUE_SESSIONS);
}
export const readPromptQueues = (store: KeyValueStore | null = pageStore()) =>
  normalizePromptQueues(readJson(KEY_PROMPT_QUEUES, store));

/** Replaces one session's queue (an empty list removes it); that session becomes the newest. */
export function writePromptQueue(
  sessionId: string,
  prompts: QueuedPrompt[],
  store: KeyValueStore | null = pageStore(),
): boolean {
  const queues = readPromptQueues(store);
  delete queues[sessionId];
  if (prompts.length) queues[sessionId] = prompts;
  return writeJson(KEY_PROMPT_QUEUES, normalizePromptQueues(queues), store);
}

// --- prompt attempts

export interface PromptAttempt {
  id: string;
  sessionId: string;
  createdAt: number;
  fingerprint: string;
  attachmentCount: number;
  state: "sending" | "uncertain";
}

// length in hex, "-", 64-bit FNV-1a in hex; older records carry 8 hex digits.
const FINGERPRINT = /^[0-9a-f]+-(?:[0-9a-f]{16}|[0-9a-f]{8})$/;

function readAttempt(v: unknown): PromptAttempt | null {
  if (
    !isRecord(v) ||
    !isNonEmptyText(v.id) ||
    !isNonEmptyText(v.sessionId) ||
    !isFiniteNumber(v.createdAt)
  )
    return null;
  if (typeof v.fingerprint !== "string" || !FINGERPRINT.test(v.fingerprint)) return null;
  const n = v.attachmentCount;
  if (!Number.isInteger(n) || (n as number) < 0 || (n as number) > MAX_ATTEMPT_ATTACHMENTS)
    return null;
  if (v.state !== "sending" && v.state !== "uncertain") return null;
  return {
    id: v.id,
    sessionId: v.sessionId,
    createdAt: v.createdAt,
    fingerprint: v.fingerprint,
    attachmentCount: n as number,
    state: v.state,
  };
}

function limitAttempts(entries: [string, PromptAttempt][]): Record<string, PromptAttempt> {
  if (entries.length <= MAX_ATTEMPTS) return Object.fromEntries(entries);
  const keep = new Set(
    [...entries]
      .sort((a, b) => b[1].createdAt - a[1].createdAt)
      .slice(0, MAX_ATTEMPTS)
      .map((e) => e[0]),
  );
  return Object.fromEntries(entries.filter((e) => keep.has(e[0])));
}

function normalizeAttempts(value: unknown): [string, PromptAttempt][] {
  if (!isRecord(value)) return [];
  const out: [string, PromptAttempt][] = [];
  for (const [sessionId, v] of Object.entries(value)) {
    const a = readAttempt(v);
    if (a) out.push([sessionId, a]);
  }
  return out;
}

/**
 * The stored attempts, every one read as "uncertain": after a restart no
 * one knows whether a prompt that was being sent reached the agent.
 */
export function readPromptAttempts(
  store: KeyValueStore | null = pageStore(),
): Record<string, PromptAttempt> {
  const entries = normalizeAttempts(readJson(KEY_PROMPT_ATTEMPTS, store)).map(
    ([k, a]) => [k, { ...a, state: "uncertain" }] as [string, PromptAttempt],
  );
  return limitAttempts(entries);
}

/**
 * Stores or (with null) removes one session's attempt, the oldest dropped
 * beyond 50. Returns false when the write failed: a caller that needs the
 * record for safety must refuse to go on.
 */
export function writePromptAttempt(
  sessionId: string,
  attempt: PromptAttempt | null,
  store: KeyValueStore | null = pageStore(),
): boolean {
  const entries = normalizeAttempts(readJson(KEY_PROMPT_ATTEMPTS, store)).filter(
    ([k]) => k !== sessionId,
  );
  if (attempt) {
    const checked = readAttempt(attempt);
    if (!checked) return false;
    entries.push([sessionId, checked]);
  }
  return writeJson(KEY_PROMPT_ATTEMPTS, limitAttempts(entries), store);
}

// --- interrupted runs

export interface InterruptedTurn {
  sessionId: string;
  savedAt: number;
  activity: Record<string, unknown>;
}

function readInterrupted(v: unknown): InterruptedTurn | null {
  if (
    !isRecord(v) ||
    !isNonEmptyText(v.sessionId) ||
    !isFiniteNumber(v.savedAt) ||
    !isRecord(v.activity)
  )
    return null;
  return { sessionId: v.sessionId, savedAt: v.savedAt, activity: v.activity };
}

/** One entry per session (the later wins), the last 50. */
export function normalizeInterruptedTurns(value: unknown): InterruptedTurn[] {
  if (!Array.isArray(value)) return [];
  const bySession = new Map<string, InterruptedTurn>();
  for (const v of value) {
    const t = readInterrupted(v);
    if (!t) continue;
    bySession.delete(t.sessionId);
    bySession.set(t.sessionId, t);
  }
  return lastN([...bySession.values()], MAX_INTERRUPTED_TURNS);
}
export const readInterruptedTurns = (store: KeyValueStore | null = pageStore()) =>
  normalizeInterruptedTurns(readJson(KEY_INTERRUPTED_TURNS, store));
export const writeInterruptedTurns = (
  turns: InterruptedTurn[],
  store: KeyValueStore | null = pageStore(),
) => writeJson(KEY_INTERRUPTED_TURNS, normalizeInterruptedTurns(turns), store);
