import { RpcTimeoutError } from "./errors";
import type { Frame, Requester, RpcResponse } from "./types";

export interface RetryOptions {
  /** Pause before the second try; 500 ms by default. */
  delayMs?: number;
  /** Asked before the retry and again after the pause; false passes the time-out on. */
  shouldRetry?: () => boolean;
  /** Told when the retry is about to happen. */
  onRetry?: (command: string, attempt: number, maxAttempts: number) => void;
  /** Waits `ms`; injectable for tests. */
  sleep?: (ms: number) => Promise<void>;
}

const MAX_RETRIES = 1;

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Sends a read frame, and once more when the first try timed out for this
 * very command. Any other failure, or a second failure, is passed on
 * unchanged. Only for frames that are safe to repeat (reads).
 */
export async function requestWithRetry(
  request: Requester,
  frame: Frame,
  options: RetryOptions = {},
): Promise<RpcResponse> {
  const { delayMs = 500, shouldRetry, onRetry, sleep = defaultSleep } = options;
  try {
    return await request(frame);
  } catch (err) {
    const retryable = err instanceof RpcTimeoutError && err.command === frame.type;
    if (!retryable || (shouldRetry && !shouldRetry())) throw err;
    onRetry?.(frame.type, 1, MAX_RETRIES);
    await sleep(delayMs);
    if (shouldRetry && !shouldRetry()) throw err;
    return await request(frame);
  }
}
