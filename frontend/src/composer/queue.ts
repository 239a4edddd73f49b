// The per-session prompt queue: adding under its limits, and draining one
// prompt at a time with an "uncertain" mark stored before each send.
import {
  MAX_QUEUED_PROMPTS,
  MAX_QUEUED_TEXT,
  readPromptAttempts,
  readPromptQueues,
  writePromptQueue,
  type QueuedPrompt,
} from "../storage/composer";
import type { KeyValueStore } from "../storage/local";
import { isClearFailure, type DeliveryDeps } from "./delivery";
import * as T from "./texts";
import { errorText } from "../host/errors";

export interface QueueState {
  paused: boolean;
  error: string | null;
}

export type QueueResult = { ok: true } | { ok: false; message: string };

/**
 * Queues of every catalogue session: the prompts live in local storage,
 * the paused flag and error text in memory. UI thread only.
 */
export class PromptQueues {
  private readonly states = new Map<string, QueueState>();
  private readonly draining = new Set<string>();
  private readonly deps: DeliveryDeps;

  constructor(deps: DeliveryDeps) {
    this.deps = deps;
  }

  private get store(): KeyValueStore | null {
    return this.deps.store;
  }

  list(sessionId: string): QueuedPrompt[] {
    return readPromptQueues(this.store)[sessionId] ?? [];
  }

  state(sessionId: string): QueueState {
    return { ...(this.states.get(sessionId) ?? { paused: false, error: null }) };
  }

  private setState(sessionId: string, patch: Partial<QueueState>): void {
    this.states.set(sessionId, { ...this.state(sessionId), ...patch });
  }

  /** Adds a prompt at the end; refused with attachments, at the limit, or when it cannot be stored. */
  enqueue(sessionId: string, text: string, attachmentCount: number): QueueResult {
    if (attachmentCount > 0) return { ok: false, message: T.QUEUE_NO_ATTACHMENTS };
    const queue = this.list(sessionId);
    if (queue.length >= MAX_QUEUED_PROMPTS) return { ok: false, message: T.QUEUE_FULL };
    // The stored form drops longer texts on reading, so such a prompt would vanish.
    if (text.length > MAX_QUEUED_TEXT) return { ok: false, message: T.QUEUE_NOT_STORED };
    const prompt: QueuedPrompt = { id: this.deps.newId(), text, createdAt: this.deps.now() };
    if (!writePromptQueue(sessionId, [...queue, prompt], this.store))
      return { ok: false, message: T.QUEUE_NOT_STORED };
    return { ok: true };
  }

  /** Removes one queued prompt; clears the error, and the pause when the queue empties. */
  remove(sessionId: string, promptId: string): QueueResult {
    const rest = this.list(sessionId).filter((p) => p.id !== promptId);
    if (!writePromptQueue(sessionId, rest, this.store))
      return { ok: false, message: T.QUEUE_NOT_STORED };
    this.setState(sessionId, rest.length ? { error: null } : { error: null, paused: false });
    return { ok: true };
  }

  /** Resumes a paused queue; refused while its first prompt may already have been received. */
  resume(sessionId: string): QueueResult {
    if (this.list(sessionId)[0]?.deliveryState === "uncertain")
      return { ok: false, message: T.QUEUE_FIRST_UNCERTAIN };
    this.setState(sessionId, { paused: false, error: null });
    return { ok: true };
  }

  /** The user checked the history: the first prompt loses its mark (stored first) and the queue resumes. */
  confirmRetry(sessionId: string): QueueResult {
    const queue = this.list(sessionId);
    if (!queue.length) return this.resume(sessionId);
    const [first, ...rest] = queue;
    const cleared: QueuedPrompt = { id: first.id, text: first.text, createdAt: first.createdAt };
    if (!writePromptQueue(sessionId, [cleared, ...rest], this.store))
      return { ok: false, message: T.QUEUE_RETRY_NOT_STORED };
    return this.resume(sessionId);
  }

  /**
   * Sends the session's first queued prompt when `ready` (connected,
   * "pronto", fully opened), no attempt is pending and the queue is not
   * paused. Resolves true when a prompt was delivered. One drain per
   * session at a time.
   */
  async drainOnce(
    sessionId: string,
    ready: boolean,
    send: (text: string) => Promise<void>,
  ): Promise<boolean> {
    if (!ready || this.draining.has(sessionId) || this.state(sessionId).paused) return false;
    if (readPromptAttempts(this.store)[sessionId]) return false;
    const queue = this.list(sessionId);
    if (!queue.length) return false;
    const [first, ...rest] = queue;
    if (first.deliveryState === "uncertain") {
      this.setState(sessionId, { paused: true });
      return false;
    }
    if (
      !writePromptQueue(sessionId, [{ ...first, deliveryState: "uncertain" }, ...rest], this.store)
    ) {
      this.setState(sessionId, { paused: true, error: T.QUEUE_MARK_NOT_STORED });
      return false;
    }
    this.draining.add(sessionId);
    try {
      await send(first.text);
    } catch (err) {
      if (isClearFailure(err)) {
        const now = this.list(sessionId).map((p) =>
          p.id === first.id ? { id: p.id, text: p.text, createdAt: p.createdAt } : p,
        );
        writePromptQueue(sessionId, now, this.store);
        this.setState(sessionId, { paused: true, error: T.QUEUE_REJECTED + errorText(err) });
      } else {
        this.setState(sessionId, { paused: true, error: T.QUEUE_UNCONFIRMED + errorText(err) });
      }
      return false;
    } finally {
      this.draining.delete(sessionId);
    }
    const left = this.list(sessionId).filter((p) => p.id !== first.id);
    writePromptQueue(sessionId, left, this.store);
    if (!left.length) this.setState(sessionId, { paused: false });
    return true;
  }
}
