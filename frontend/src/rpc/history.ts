// Reading a session's history: one `get_messages` (protocol 1), or pages
// of `get_messages_page` (protocol 2) with a fall-back to one
// `get_messages` when the agent cannot page right now.
import { RpcRejectedError } from "./errors";
import { requestWithRetry, type RetryOptions } from "./retry";
import {
  TEXT_HISTORY_COUNT,
  TEXT_HISTORY_NO_LIST,
  TEXT_HISTORY_PAGE_REFUSED,
  TEXT_HISTORY_REFUSED,
  TEXT_HISTORY_REPEATED_CURSOR,
  TEXT_HISTORY_TOO_MANY_PAGES,
  TEXT_HISTORY_TOTAL_CHANGED,
} from "./texts";
import { isObject, type Frame, type Requester, type RpcResponse } from "./types";
import { errorText } from "../host/errors";

export const HISTORY_PAGE_LIMIT = 128;
export const HISTORY_MAX_PAGES = 10_000;

const FALLBACK_CODES = new Set(["session_busy", "stale_cursor"]);
const FALLBACK_TEXT = /unknown command|unsupported|not recogni[sz]ed/i;

/** The history: the agent's `data` (a list, or an object with `messages`). */
export type HistoryData = unknown[] | { messages: unknown[]; [key: string]: unknown } | unknown;

function wantsFallback(code: string | undefined, text: string): boolean {
  return (code !== undefined && FALLBACK_CODES.has(code)) || FALLBACK_TEXT.test(text);
}

function withCode(text: string, code: unknown): string {
  return typeof code === "string" && code ? `${text} (${code})` : text;
}

class HistoryError extends Error {
  constructor(message: string, cause?: unknown) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = "HistoryError";
  }
}

async function readWhole(
  request: Requester,
  retry: RetryOptions,
  pageError?: string,
): Promise<HistoryData> {
  let response: RpcResponse;
  try {
    response = await requestWithRetry(request, { type: "get_messages" }, retry);
  } catch (err) {
    if (err instanceof RpcRejectedError) {
      throw new HistoryError(
        `get_messages: ${err.agentError || pageError || TEXT_HISTORY_REFUSED}`,
        err,
      );
    }
    throw err;
  }
  if (response.success !== true) {
    const text = typeof response.error === "string" && response.error ? response.error : "";
    throw new HistoryError(`get_messages: ${text || pageError || TEXT_HISTORY_REFUSED}`);
  }
  return response.data;
}

/**
 * Reads the whole history. Fails with an Error whose text begins
 * "get_messages: " or "get_messages_page: " as the reading rules say; a
 * time-out of the protocol-1 read passes on as `RpcTimeoutError`.
 */
export async function readHistory(
  request: Requester,
  protocol2: boolean,
  retry: RetryOptions = {},
): Promise<HistoryData> {
  if (!protocol2) return readWhole(request, retry);

  const messages: unknown[] = [];
  const seen = new Set<string>();
  let cursor: string | undefined;
  let total: number | undefined;
  for (let page = 0; ; page += 1) {
    if (page >= HISTORY_MAX_PAGES)
      throw new HistoryError(`get_messages_page: ${TEXT_HISTORY_TOO_MANY_PAGES}`);
    const frame: Frame = { type: "get_messages_page", limit: HISTORY_PAGE_LIMIT };
    if (cursor !== undefined) frame.cursor = cursor;
    let response: RpcResponse;
    try {
      response = await requestWithRetry(request, frame, retry);
    } catch (err) {
      if (err instanceof RpcRejectedError) {
        if (wantsFallback(err.code, err.message)) return readWhole(request, retry, err.agentError);
        throw new HistoryError(`get_messages_page: ${withCode(err.message, err.code)}`, err);
      }
      throw new HistoryError(`get_messages_page: ${errorText(err)}`, err);
    }
    if (response.success !== true) {
      const text = typeof response.error === "string" ? response.error : "";
      const code = typeof response.code === "string" && response.code ? response.code : undefined;
      if (wantsFallback(code, text)) return readWhole(request, retry, text);
      throw new HistoryError(
        `get_messages_page: ${withCode(text || TEXT_HISTORY_PAGE_REFUSED, code)}`,
      );
    }
    const data = response.data;
    if (!isObject(data) || !Array.isArray(data.messages)) {
      throw new HistoryError(`get_messages_page: ${TEXT_HISTORY_NO_LIST}`);
    }
    if (typeof data.totalMessages === "number") {
      if (total !== undefined && total !== data.totalMessages) {
        throw new HistoryError(`get_messages_page: ${TEXT_HISTORY_TOTAL_CHANGED}`);
      }
      total = data.totalMessages;
    }
    for (const message of data.messages) messages.push(message);
    const next = data.nextCursor;
    if (typeof next !== "string" || next === "") {
      if (total !== undefined && messages.length !== total) {
        throw new HistoryError(`get_messages_page: ${TEXT_HISTORY_COUNT(messages.length, total)}`);
      }
      return { messages };
    }
    if (seen.has(next))
      throw new HistoryError(`get_messages_page: ${TEXT_HISTORY_REPEATED_CURSOR}`);
    seen.add(next);
    cursor = next;
  }
}
