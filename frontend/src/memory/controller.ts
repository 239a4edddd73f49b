// The project memory settings: the backend and the Hindsight address as
// the agent's configuration holds them, read again on every probe that
// finds the agent and on every change of the executable path (only the
// newest read applies); the backend change with its reconnection and
// compensating revert; the Hindsight save and readiness test; the four
// memory commands. Single-threaded.
import type { SessionState } from "../agent/state";
import { isConnected } from "../agent/state";
import { errorText } from "../host/errors";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import * as T from "./texts";
import type { MemoryBackend } from "./texts";

export interface MemoryState {
  backend: MemoryBackend;
  /** The address in force. */
  hindsightApiUrl: string;
  reading: boolean;
  applying: boolean;
  hindsight: "saving" | "testing" | null;
  commandBusy: boolean;
  error: string | null;
  /** The last readiness answer, "Pronto · HTTP {status}". */
  ready: string | null;
}

export interface MemoryDeps {
  session: ReadonlyStore<SessionState>;
  getSettings(binary: string | null, legacyExplicitChoice: boolean): Promise<unknown>;
  setBackend(binary: string | null, backend: MemoryBackend): Promise<unknown>;
  setHindsightUrl(binary: string | null, url: string): Promise<unknown>;
  testHindsight(binary: string | null, url: string): Promise<unknown>;
  /** Whether the legacy marker holds "1"; cleared only after a successful read. */
  legacyChoice(): boolean;
  clearLegacyChoice(): void;
  /** A catalogue session is open (so there is a session of a project to reconnect). */
  hasSession(): boolean;
  /** Saves the current session's pending messages now. */
  saveNow(): Promise<void>;
  /** Reopens the current session with a fresh agent. */
  reconnect(): Promise<void>;
  runMemoryCommand(args: string): Promise<void>;
}

const isBackend = (v: unknown): v is MemoryBackend =>
  typeof v === "string" && (T.BACKENDS as readonly string[]).includes(v);
const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

/** The card's hint, by priority. */
export function memoryHint(s: {
  reading: boolean;
  applying: boolean;
  running: boolean;
  connected: boolean;
}): string {
  if (s.reading) return T.HINT_READING;
  if (s.applying) return T.HINT_APPLYING;
  if (s.running) return T.HINT_RUNNING;
  return s.connected ? T.HINT_CONNECTED : T.HINT_NEXT;
}

export class MemoryController {
  // Written here alone; other features read `state`.
  private readonly store: Store<MemoryState> = createStore<MemoryState>({
    backend: "off",
    hindsightApiUrl: T.DEFAULT_HINDSIGHT_URL,
    reading: false,
    applying: false,
    hindsight: null,
    commandBusy: false,
    error: null,
    ready: null,
  });

  get state(): ReadonlyStore<MemoryState> {
    return this.store;
  }

  private request = 0;
  private lastProbe: unknown = null;
  private lastBinary: string | null = null;
  private unsubscribe: (() => void) | null = null;

  constructor(private readonly deps: MemoryDeps) {}

  private get session() {
    return this.deps.session.get();
  }
  private binary(): string | null {
    return this.session.binary.trim() || null;
  }
  private patch(p: Partial<MemoryState>) {
    this.store.set((s) => ({ ...s, ...p }));
  }

  /** Follows the probe and the executable path; returns the unsubscribe. */
  start(): () => void {
    this.unsubscribe ??= this.deps.session.subscribe((s) => this.onSession(s));
    this.onSession(this.session);
    return () => {
      this.unsubscribe?.();
      this.unsubscribe = null;
    };
  }

  private onSession(s: SessionState): void {
    const binary = s.binary.trim() || null;
    if (s.probe === this.lastProbe && binary === this.lastBinary) return;
    this.lastProbe = s.probe;
    this.lastBinary = binary;
    void this.read();
  }

  /** Reads the settings; without a found agent or a path nothing loads. */
  async read(): Promise<void> {
    const n = ++this.request;
    const binary = this.binary();
    if (!this.session.probe.available || !binary) {
      this.patch({ reading: false });
      return;
    }
    this.patch({ reading: true, error: null });
    try {
      const answer = await this.deps.getSettings(binary, this.deps.legacyChoice());
      if (n !== this.request) return;
      this.deps.clearLegacyChoice();
      const p: Partial<MemoryState> = { reading: false };
      if (isObject(answer)) {
        if (isBackend(answer.backend)) p.backend = answer.backend;
        if (typeof answer.hindsightApiUrl === "string") p.hindsightApiUrl = answer.hindsightApiUrl;
      }
      this.patch(p);
    } catch (err) {
      if (n === this.request) this.patch({ reading: false, error: errorText(err) });
    }
  }

  private running(): boolean {
    return this.session.status === "executando";
  }

  /** Saves and reconnects when an agent runs a session of a project. */
  private async reconnectIfLive(): Promise<void> {
    if (!isConnected(this.session.status) || !this.deps.hasSession()) return;
    await this.deps.saveNow();
    await this.deps.reconnect();
  }

  /**
   * Applies a backend: the command, then the reconnection; when the
   * reconnection fails the previous backend is set and the session
   * reconnected again. Refused while a turn runs or a change is applied.
   */
  async changeBackend(next: MemoryBackend): Promise<void> {
    const s = this.state.get();
    if (this.running() || s.applying) {
      this.patch({ error: T.BACKEND_BUSY });
      return;
    }
    if (next === s.backend) return;
    const previous = s.backend;
    const binary = this.binary();
    this.patch({ applying: true, error: null });
    try {
      const inForce = await this.deps.setBackend(binary, next);
      this.patch({ backend: isBackend(inForce) ? inForce : next });
    } catch (err) {
      this.patch({ applying: false, error: errorText(err) });
      return;
    }
    try {
      await this.reconnectIfLive();
      this.patch({ applying: false });
    } catch (err) {
      const first = errorText(err);
      try {
        const back = await this.deps.setBackend(binary, previous);
        this.patch({ backend: isBackend(back) ? back : previous });
        await this.deps.reconnect();
        this.patch({ applying: false, error: T.REVERTED(first) });
      } catch (err2) {
        this.patch({ applying: false, error: T.REVERT_FAILED(first, errorText(err2)) });
      }
    }
  }

  /** Saves the Hindsight address (trimmed); reconnects when the session uses Hindsight. */
  async saveHindsightUrl(typed: string): Promise<void> {
    const s = this.state.get();
    if (this.running() || s.applying || s.hindsight) {
      this.patch({ error: T.HINDSIGHT_BUSY });
      return;
    }
    const url = typed.trim();
    if (url === s.hindsightApiUrl) return;
    this.patch({ hindsight: "saving", error: null, ready: null });
    try {
      const inForce = await this.deps.setHindsightUrl(this.binary(), url);
      this.patch({ hindsightApiUrl: typeof inForce === "string" ? inForce : url });
      if (this.state.get().backend === "hindsight") await this.reconnectIfLive();
      this.patch({ hindsight: null });
    } catch (err) {
      this.patch({ hindsight: null, error: errorText(err) });
    }
  }

  async testHindsight(typed: string): Promise<void> {
    if (this.state.get().hindsight) return;
    this.patch({ hindsight: "testing", error: null, ready: null });
    try {
      const answer = await this.deps.testHindsight(this.binary(), typed.trim());
      const status = isObject(answer) && typeof answer.status === "number" ? answer.status : null;
      this.patch({ hindsight: null, ready: status === null ? null : T.READY(status) });
    } catch (err) {
      this.patch({ hindsight: null, error: errorText(err) });
    }
  }

  /** "/memory {args}"; the output arrives as the session's command output. */
  async command(args: string): Promise<void> {
    if (this.state.get().commandBusy) return;
    this.patch({ commandBusy: true, error: null });
    try {
      await this.deps.runMemoryCommand(args);
      this.patch({ commandBusy: false });
    } catch (err) {
      this.patch({ commandBusy: false, error: errorText(err) });
    }
  }
}
