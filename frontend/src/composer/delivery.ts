// Delivery safety of a prompt sent now: a local attempt record is stored
// before the send and kept as "uncertain" when the outcome is unknown, so
// nothing is sent twice without the user's decision.
import { PromptNotSentError, RpcRejectedError } from "../rpc/errors";
import {
  readPromptAttempts,
  writeDraft,
  writePromptAttempt,
  type PromptAttempt,
} from "../storage/composer";
import type { KeyValueStore } from "../storage/local";
import { fingerprintMatches, promptFingerprint } from "./fingerprint";
import * as T from "./texts";
import { errorText } from "../host/errors";

export interface DeliveryDeps {
  store: KeyValueStore | null;
  now: () => number;
  newId: () => string;
}

/** A failure is clear (nothing delivered) only for an agent rejection or a prompt known not to be written. */
export function isClearFailure(err: unknown): boolean {
  return err instanceof RpcRejectedError || err instanceof PromptNotSentError;
}

export type SendNowResult =
  | { status: "sent"; attemptId: string; warning?: string }
  | { status: "refused"; message: string }
  | { status: "failed"; ambiguous: boolean; title: string; body: string };

/** The session's pending attempt (always read as "uncertain"), or null. */
export function pendingAttempt(
  sessionId: string,
  store: KeyValueStore | null,
): PromptAttempt | null {
  return readPromptAttempts(store)[sessionId] ?? null;
}

/**
 * Sends `text` now through `send`. Refused while the session has an attempt
 * or when the attempt cannot be stored first; afterwards the attempt is
 * removed on success or a clear failure and kept as "uncertain" on an
 * ambiguous one. `send` receives the attempt id. UI thread.
 */
export async function sendNow(
  sessionId: string,
  text: string,
  attachmentCount: number,
  send: (attemptId: string) => Promise<void>,
  deps: DeliveryDeps,
): Promise<SendNowResult> {
  if (pendingAttempt(sessionId, deps.store))
    return { status: "refused", message: T.ATTEMPT_PENDING };
  const attempt: PromptAttempt = {
    id: deps.newId(),
    sessionId,
    createdAt: deps.now(),
    fingerprint: promptFingerprint(text),
    attachmentCount,
    state: "sending",
  };
  if (!writePromptAttempt(sessionId, attempt, deps.store))
    return { status: "refused", message: T.ATTEMPT_NOT_STORED };
  try {
    await send(attempt.id);
  } catch (err) {
    if (isClearFailure(err)) {
      writePromptAttempt(sessionId, null, deps.store);
      return {
        status: "failed",
        ambiguous: false,
        title: T.SEND_FAILED_TITLE,
        body: T.SEND_FAILED_BODY + errorText(err),
      };
    }
    // When this write fails the stored "sending" record still reads as uncertain.
    writePromptAttempt(sessionId, { ...attempt, state: "uncertain" }, deps.store);
    return {
      status: "failed",
      ambiguous: true,
      title: T.SEND_UNCONFIRMED_TITLE,
      body: T.SEND_UNCONFIRMED_BODY + errorText(err),
    };
  }
  if (!writePromptAttempt(sessionId, null, deps.store))
    return { status: "sent", attemptId: attempt.id, warning: T.ATTEMPT_NOT_CLEARED };
  return { status: "sent", attemptId: attempt.id };
}

/** The notice of a stored uncertain attempt. Pure. */
export function uncertainNotice(attempt: PromptAttempt): {
  title: string;
  body: string;
  attachments: string | null;
} {
  return {
    title: T.UNCERTAIN_TITLE,
    body: T.UNCERTAIN_BODY,
    attachments:
      attempt.attachmentCount > 0 ? T.UNCERTAIN_ATTACHMENTS(attempt.attachmentCount) : null,
  };
}

export type Resolution = "delivered" | "retry";
export type ResolveResult =
  | { ok: true; message: string; clearDraft: boolean; clearAttachments: boolean }
  | { ok: false; message: string };

/**
 * Resolves the attempt `attemptId` the user looked at. Refused when the
 * stored attempt changed meanwhile or its removal cannot be stored (the
 * session then stays blocked). "delivered" clears the stored draft when it
 * is the text that was sent and says whether the attachments go too. UI thread.
 */
export function resolveAttempt(
  sessionId: string,
  attemptId: string,
  resolution: Resolution,
  draft: { text: string; attachmentCount: number },
  store: KeyValueStore | null,
): ResolveResult {
  const current = pendingAttempt(sessionId, store);
  if (!current || current.id !== attemptId) return { ok: false, message: T.ATTEMPT_CHANGED };
  if (!writePromptAttempt(sessionId, null, store))
    return { ok: false, message: T.RESOLUTION_NOT_STORED };
  if (resolution === "retry")
    return { ok: true, message: T.RESOLVED_RETRY, clearDraft: false, clearAttachments: false };
  const clearDraft = fingerprintMatches(current.fingerprint, draft.text);
  if (clearDraft) writeDraft(sessionId, "", store);
  return {
    ok: true,
    message: T.RESOLVED_DELIVERED,
    clearDraft,
    clearAttachments: draft.attachmentCount === current.attachmentCount,
  };
}
