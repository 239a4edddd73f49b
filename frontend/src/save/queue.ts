// The conversation save queue: per catalogue session the latest message list
// is written with `save_session_messages` 450 ms after the last change, one
// save at a time, and retried until the back end takes it. It lives only in
// memory; the flush when the page is hidden is its last chance.
import { saveSessionMessages } from "../contract/commands.gen";
import type { AgentMessage } from "../messages";
import type { InvokeWithArgs } from "../host/invoke";

export const SAVE_DEBOUNCE_MS = 450;
/** Delays before each retry of a failed save; the last one repeats. */
export const SAVE_RETRY_DELAYS_MS = [250, 1_000, 3_000, 10_000, 30_000] as const;

export interface SaveTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: SaveTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** Writes one session's list; rejects with the back end's text. */
export type SaveFn = (sessionId: string, messages: readonly AgentMessage[]) => Promise<unknown>;

interface Entry {
  messages: readonly AgentMessage[];
  revision: number;
  savedRevision: number;
  debounce: unknown;
  retry: unknown;
  attempts: number;
  inFlight: Promise<void> | null;
  loaded: readonly AgentMessage[] | null;
}

export class SaveQueue {
  private readonly entries = new Map<string, Entry>();

  constructor(
    private readonly save: SaveFn,
    private readonly timers: SaveTimers = realTimers,
    private readonly onFailure: (sessionId: string, error: unknown) => void = () => undefined,
  ) {}

  /** The list just loaded for a session: queuing that same list saves nothing. */
  noteLoaded(sessionId: string, messages: readonly AgentMessage[]): void {
    this.entry(sessionId).loaded = messages;
  }

  /**
   * Queues a session's list, replacing any pending one; saved 450 ms after
   * the last call. A new list resets the retry count. Page thread only.
   */
  queue(sessionId: string, messages: readonly AgentMessage[]): void {
    const e = this.entry(sessionId);
    if (messages === e.loaded && e.revision === e.savedRevision) return;
    e.messages = messages;
    e.revision++;
    e.attempts = 0;
    this.clearTimers(e);
    e.debounce = this.timers.set(() => {
      e.debounce = null;
      void this.run(sessionId);
    }, SAVE_DEBOUNCE_MS);
  }

  /** Saves a session's pending list now (after any save in flight). Resolves when done or failed. */
  async flush(sessionId: string): Promise<void> {
    const e = this.entries.get(sessionId);
    if (!e) return;
    if (e.inFlight) await e.inFlight;
    if (e.revision === e.savedRevision) return;
    this.clearTimers(e);
    await this.run(sessionId);
  }

  /** Saves every pending list now: when the page is hidden. */
  async flushAll(): Promise<void> {
    await Promise.all([...this.entries.keys()].map((id) => this.flush(id)));
  }

  /** True while a list of the session is not yet saved. */
  hasPending(sessionId: string): boolean {
    const e = this.entries.get(sessionId);
    return !!e && e.revision !== e.savedRevision;
  }

  /** Stops every timer; pending lists are dropped. */
  dispose(): void {
    for (const e of this.entries.values()) this.clearTimers(e);
    this.entries.clear();
  }

  private entry(sessionId: string): Entry {
    let e = this.entries.get(sessionId);
    if (!e) {
      e = {
        messages: [],
        revision: 0,
        savedRevision: 0,
        debounce: null,
        retry: null,
        attempts: 0,
        inFlight: null,
        loaded: null,
      };
      this.entries.set(sessionId, e);
    }
    return e;
  }

  private clearTimers(e: Entry): void {
    if (e.debounce !== null) this.timers.clear(e.debounce);
    if (e.retry !== null) this.timers.clear(e.retry);
    e.debounce = null;
    e.retry = null;
  }

  private async run(sessionId: string): Promise<void> {
    const e = this.entries.get(sessionId);
    if (!e) return;
    // One save at a time per session: wait for the one in flight.
    while (e.inFlight) await e.inFlight;
    if (e.revision === e.savedRevision) return;
    const revision = e.revision;
    const messages = e.messages;
    let done!: () => void;
    e.inFlight = new Promise<void>((resolve) => (done = resolve));
    try {
      await this.save(sessionId, messages);
      e.savedRevision = Math.max(e.savedRevision, revision);
    } catch (error) {
      this.onFailure(sessionId, error);
      // A newer list has its own timer and a fresh count; retry only the latest.
      if (e.revision === revision && e.debounce === null && this.entries.get(sessionId) === e) {
        e.attempts = Math.min(e.attempts + 1, SAVE_RETRY_DELAYS_MS.length);
        if (e.retry !== null) this.timers.clear(e.retry);
        e.retry = this.timers.set(
          () => {
            e.retry = null;
            void this.run(sessionId);
          },
          SAVE_RETRY_DELAYS_MS[e.attempts - 1],
        );
      }
    } finally {
      e.inFlight = null;
      done();
    }
  }
}

/** Saves through the back end's `save_session_messages`. */
export function commandSaver(invoke: InvokeWithArgs): SaveFn {
  return async (sessionId, messages) => {
    await saveSessionMessages(invoke, { request: { sessionId, messages: [...messages] } });
  };
}

/** Runs `run` whenever the page is hidden or left. Returns the remover. */
export function whenPageHidden(run: () => void, doc: Document = document): () => void {
  const onChange = () => {
    if (doc.visibilityState === "hidden") run();
  };
  const onPageHide = () => run();
  doc.addEventListener("visibilitychange", onChange);
  doc.defaultView?.addEventListener("pagehide", onPageHide);
  return () => {
    doc.removeEventListener("visibilitychange", onChange);
    doc.defaultView?.removeEventListener("pagehide", onPageHide);
  };
}

/** Flushes every pending save when the page is hidden. Returns the remover. */
export const flushWhenHidden = (queue: SaveQueue, doc: Document = document): (() => void) =>
  whenPageHidden(() => void queue.flushAll(), doc);
