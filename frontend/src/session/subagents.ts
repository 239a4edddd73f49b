// Subagents of the active runtime: the list and its polling, refreshes
// after subagent events, and transcripts read page by page.
import {
  MAX_TRANSCRIPT_MESSAGES,
  applySubagentFrame,
  readTranscriptMessage,
  refreshSubagents,
} from "../agent/subagents";
import { isConnected, type SessionState, type SubagentTranscript } from "../agent/state";
import type { AgentMessage } from "../messages";

import { isObject, type Frame } from "../rpc/types";
import type { Store } from "../ui/store";
import { TIMEOUTS } from "./timeouts";
import { toError } from "../host/errors";

export const TRANSCRIPT_INVALID = "O Ruvo devolveu um transcript de subagente inválido.";
export const TRANSCRIPT_BAD_CURSOR = "O Ruvo devolveu um cursor inválido para o transcript.";
export const TRANSCRIPT_NO_MESSAGES = "O Ruvo não devolveu mensagens no transcript do subagente.";

export interface TranscriptPage {
  messages: AgentMessage[];
  nextByte: number;
  reset: boolean;
}

/** Reads a `get_subagent_messages` answer, or the failure text. */
export function readTranscriptPage(
  data: unknown,
): { ok: true; page: TranscriptPage } | { ok: false; error: string } {
  if (!isObject(data)) return { ok: false, error: TRANSCRIPT_INVALID };
  const next = data.nextByte;
  if (typeof next !== "number" || !Number.isSafeInteger(next) || next < 0)
    return { ok: false, error: TRANSCRIPT_BAD_CURSOR };
  if (!Array.isArray(data.messages)) return { ok: false, error: TRANSCRIPT_NO_MESSAGES };
  const messages = data.messages
    .map(readTranscriptMessage)
    .filter((m): m is AgentMessage => m !== null);
  return { ok: true, page: { messages, nextByte: next, reset: data.reset === true } };
}

/** The transcript after a page: replaced on reset, else appended; the last 80 kept. */
export function applyTranscriptPage(
  old: readonly AgentMessage[],
  page: TranscriptPage,
): AgentMessage[] {
  const all = page.reset ? page.messages : [...old, ...page.messages];
  return all.slice(-MAX_TRANSCRIPT_MESSAGES);
}

export const SUBAGENT_EVENT_DELAY_MS = 180;
export const SUBAGENT_POLL_RUNNING_MS = 5_000;
export const SUBAGENT_POLL_IDLE_MS = 20_000;

/** What the subagent slice reads and changes of the session controller. */
export interface SubagentContext {
  readonly state: Store<SessionState>;
  /** The connection counter; an answer taken with one token applies only while it is current. */
  token(): number;
  /** Sends a frame that waits for its answer to the active runtime; rejects without one. */
  call(frame: Frame, timeoutMs: number): Promise<unknown>;
  /** Sends to the given runtime; rejects with the agent's or the transport's text. */
  request(frame: Frame, timeoutMs: number, generation: number): Promise<unknown>;
  activeGeneration(): number | null;
  isPageVisible?: () => boolean;
  now?: () => number;
}

/**
 * The subagent list and transcripts of the active runtime: the progress
 * subscription once per connection, polling (faster while a turn runs),
 * refreshes after subagent events, and transcript pages. Page thread only.
 */
export class SubagentSlice {
  private subscribedConn = -1;
  private refreshing = false;
  private again = false;
  private eventTimer: ReturnType<typeof setTimeout> | null = null;
  private poll: ReturnType<typeof setTimeout> | null = null;
  private readonly transcriptsLoading = new Set<string>();

  constructor(private readonly ctx: SubagentContext) {}

  private patch(p: Partial<SessionState>): void {
    this.ctx.state.set((s) => ({ ...s, ...p }));
  }

  /** After a reading of connection `token`: subscribe to progress, read the list and start polling. */
  onConnected(token: number): void {
    if (this.subscribedConn === token) return;
    this.subscribedConn = token;
    const gen = this.ctx.activeGeneration();
    if (gen === null) return;
    this.ctx
      .request({ type: "set_subagent_subscription", level: "progress" }, TIMEOUTS.subscription, gen)
      .then(() => {
        if (token === this.ctx.token()) this.patch({ subagentsLive: true });
      })
      .catch(() => {});
    this.refresh().catch(() => {});
    this.pollFor(token);
  }

  private pollFor(token: number): void {
    if (this.poll) clearTimeout(this.poll);
    const s = this.ctx.state.get();
    if (token !== this.ctx.token() || !isConnected(s.status)) {
      this.poll = null;
      this.patch({
        subagents: [],
        subagentsLoading: false,
        subagentsError: null,
        subagentsLive: false,
        subagentTranscripts: {},
      });
      return;
    }
    const wait = s.status === "executando" ? SUBAGENT_POLL_RUNNING_MS : SUBAGENT_POLL_IDLE_MS;
    this.poll = setTimeout(() => {
      if (this.ctx.isPageVisible?.() ?? true) this.refresh().catch(() => {});
      this.pollFor(token);
    }, wait);
  }

  /** Stops the timers; for page teardown. */
  dispose(): void {
    if (this.eventTimer) clearTimeout(this.eventTimer);
    if (this.poll) clearTimeout(this.poll);
    this.eventTimer = null;
    this.poll = null;
  }

  /**
   * A subagent frame arrived: its payload is merged into the list at once,
   * then one refresh follows shortly, however many frames come meanwhile.
   */
  onEvent(type: string, payload: unknown): void {
    const now = this.ctx.now?.() ?? Date.now();
    this.ctx.state.set((s) => ({
      ...s,
      subagents: applySubagentFrame(s.subagents, type, payload, now),
    }));
    if (this.eventTimer) return;
    this.eventTimer = setTimeout(() => {
      this.eventTimer = null;
      this.refresh().catch(() => {});
    }, SUBAGENT_EVENT_DELAY_MS);
  }

  /** Reads the subagent list; one reading at a time, a request meanwhile runs once more after. */
  async refresh(): Promise<void> {
    if (this.refreshing) {
      this.again = true;
      return;
    }
    this.refreshing = true;
    const token = this.ctx.token();
    try {
      do {
        this.again = false;
        this.patch({ subagentsLoading: true });
        try {
          const data = await this.ctx.call({ type: "get_subagents" }, TIMEOUTS.subagents);
          if (token !== this.ctx.token()) return;
          const now = this.ctx.now?.() ?? Date.now();
          this.ctx.state.set((s) => ({
            ...s,
            subagents: refreshSubagents(s.subagents, data, now),
            subagentsError: null,
            subagentsLoading: false,
          }));
        } catch (err) {
          if (token !== this.ctx.token()) return;
          this.patch({ subagentsError: toError(err).message, subagentsLoading: false });
        }
      } while (this.again);
    } finally {
      this.refreshing = false;
    }
  }

  /** Reads a subagent's transcript from where the last reading stopped; one reading per subagent. */
  async loadTranscript(subagentId: string): Promise<void> {
    if (this.transcriptsLoading.has(subagentId)) return;
    this.transcriptsLoading.add(subagentId);
    const token = this.ctx.token();
    const before = this.ctx.state.get().subagentTranscripts[subagentId];
    const put = (t: Partial<SubagentTranscript>) =>
      this.ctx.state.set((s) => {
        const cur = s.subagentTranscripts[subagentId] ?? {
          messages: [],
          nextByte: 0,
          loaded: false,
          loading: false,
          error: null,
        };
        return {
          ...s,
          subagentTranscripts: { ...s.subagentTranscripts, [subagentId]: { ...cur, ...t } },
        };
      });
    put({ loading: true, error: null });
    try {
      const data = await this.ctx.call(
        { type: "get_subagent_messages", subagentId, fromByte: before?.nextByte ?? 0 },
        TIMEOUTS.subagentMessages,
      );
      if (token !== this.ctx.token()) return;
      // A malformed page keeps the old cursor and says why, so the next reading starts over
      // from a position the agent did give us.
      const read = readTranscriptPage(data);
      if (!read.ok) return put({ loading: false, error: read.error });
      const kept = this.ctx.state.get().subagentTranscripts[subagentId]?.messages ?? [];
      put({
        messages: applyTranscriptPage(kept, read.page),
        nextByte: read.page.nextByte,
        loaded: true,
        loading: false,
      });
    } catch (err) {
      if (token === this.ctx.token()) put({ loading: false, error: toError(err).message });
    } finally {
      this.transcriptsLoading.delete(subagentId);
    }
  }
}
