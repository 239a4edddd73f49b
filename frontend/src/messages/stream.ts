// The streaming side of the conversation: the observer that keeps a message
// hidden through its end when its first frame was hidden, and the batching of
// updates so a fast stream re-renders at most every 100 ms.
import { mergeMessage } from "./merge";
import { normalizeMessage } from "./normalize";
import type { AgentMessage } from "./types";

// Ten updates a second read as live text; every update the page draws costs the
// web process fresh paint buffers, so 20 a second cost a fifth more processor
// time for nothing a reader sees.
export const UPDATE_BATCH_MS = 100;
export const HIDDEN_IDS_LIMIT = 128;

export type MessageFrameType = "message_start" | "message_update" | "message_end";

/** Remembers which streamed messages are hidden. Not thread-bound: the page has one thread. */
export class HiddenObserver {
  private ids: string[] = [];
  // Whether the message now streaming opened hidden; null between messages.
  private current: boolean | null = null;

  /** Decides whether this frame's message is hidden, updating what it remembers. */
  observe(type: MessageFrameType, message: AgentMessage): boolean {
    const keys = [message.entryId, message.localId].filter(
      (k): k is string => typeof k === "string" && k !== "",
    );
    if (type === "message_start" || this.current === null) {
      this.current = normalizeMessage(message) === null;
    }
    const hidden = this.current || keys.some((k) => this.ids.includes(k));
    if (hidden) for (const k of keys) this.remember(k);
    if (type === "message_end") this.current = null;
    return hidden;
  }

  /** Forgets everything: at every turn end and connection change. */
  reset(): void {
    this.ids = [];
    this.current = null;
  }

  rememberedIds(): readonly string[] {
    return this.ids;
  }

  private remember(id: string): void {
    if (this.ids.includes(id)) return;
    this.ids.push(id);
    if (this.ids.length > HIDDEN_IDS_LIMIT) this.ids.shift();
  }
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/**
 * Applies message frames to a conversation held elsewhere. Updates are kept
 * per `entryId` (per role without one) and applied together at most every
 * 100 ms; a start or end applies the pending updates first, then itself.
 */
export class MessageStream {
  private readonly observer = new HiddenObserver();
  private pending = new Map<string, { message: AgentMessage; hidden: boolean }>();
  private timer: unknown = null;

  constructor(
    private readonly read: () => readonly AgentMessage[],
    private readonly write: (messages: AgentMessage[]) => void,
    private readonly timers: Timers = realTimers,
  ) {}

  handle(type: MessageFrameType, message: AgentMessage): void {
    if (typeof message !== "object" || message === null) return;
    const hidden = this.observer.observe(type, message);
    if (type === "message_update") {
      const key = message.entryId ? `id:${message.entryId}` : `role:${message.role}`;
      this.pending.delete(key); // keep arrival order of the latest frames
      this.pending.set(key, { message, hidden });
      if (this.timer === null) this.timer = this.timers.set(() => this.flush(), UPDATE_BATCH_MS);
      return;
    }
    let list = this.drain(this.read());
    list = mergeMessage(list, message, hidden);
    this.commit(list);
  }

  /** Applies the pending updates now. */
  flush(): void {
    if (this.timer !== null) {
      this.timers.clear(this.timer);
      this.timer = null;
    }
    if (this.pending.size === 0) return;
    this.commit(this.drain(this.read()));
  }

  /** Turn end or connection change: pending updates are applied, the observer forgets. */
  reset(): void {
    this.flush();
    this.observer.reset();
  }

  /** Drops pending updates without applying them (the conversation was replaced). */
  discard(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
    this.pending.clear();
    this.observer.reset();
  }

  private drain(list: readonly AgentMessage[]): readonly AgentMessage[] {
    if (this.timer !== null) {
      this.timers.clear(this.timer);
      this.timer = null;
    }
    let out = list;
    for (const { message, hidden } of this.pending.values())
      out = mergeMessage(out, message, hidden);
    this.pending.clear();
    return out;
  }

  private commit(list: readonly AgentMessage[]): void {
    if (list !== this.read()) this.write(list as AgentMessage[]);
  }
}
