// The session controller: it starts and activates agent runtimes, writes
// frames through the RPC client, applies the active runtime's events to one
// observable state and keeps everything a stale runtime says off the screen.
// Every awaiting step checks the connection counter before touching state.
import type { RuntimeEventHandlers, Unsubscribe } from "../host/bridge";
import { applyTranscriptPage, readTranscriptPage } from "../display/subagents";
import { MessageStream } from "../messages";
import type { AgentMessage } from "../messages/types";
import {
  EarlyEventBuffer,
  PromptNotSentError,
  RpcClient,
  RpcRejectedError,
  RpcTimeoutError,
  RuntimeGate,
  StreamAssemblerPool,
  cancelStartup,
  forkRuntime,
  probeAgent,
  stopRuntime,
  listModels,
  readHistory,
  requestWithRetry,
  startRuntime,
  toError,
  type Frame,
  type Invoke,
  type RpcResponse,
} from "../rpc";
import { isObject } from "../rpc/types";
import { createStore, type Store } from "../ui/store";
import {
  asMessage,
  commandOutputText,
  dropEmptyAssistant,
  endStep,
  historyMessages,
  linkBranchEntries,
  startStep,
  tokenRecord,
  type TokenRecord,
} from "./frames";
import { RuntimePool } from "./pool";
import {
  MAX_STDERR,
  MAX_SUBAGENTS,
  initialSessionState,
  isConnected,
  type ActivityStep,
  type AgentSessionState,
  type SessionState,
  type UiRequest,
} from "./state";
import * as T from "./texts";
import { DIALOG_METHODS, readUiRequest, type UiAnswer } from "./uiRequest";

export const SUBSCRIPTION_WAIT_MS = 10_000;
export const RECONNECT_DELAY_MS = 700;
export const MAX_RECONNECTS = 2;
export const TIMEOUTS = {
  prompt: 30_000,
  abort: 5_000,
  read: 30_000,
  subagents: 15_000,
  subagentMessages: 30_000,
  subscription: 15_000,
  setting: 30_000,
  compact: 120_000,
  negotiate: 5_000,
} as const;
const ABORT_CHECKS = 10;
const ABORT_CHECK_MS = 150;
const FORK_CHECKS = 40;
const FORK_CHECK_MS = 100;
const SUBAGENT_EVENT_DELAY_MS = 180;
const SUBAGENT_POLL_RUNNING_MS = 5_000;
const SUBAGENT_POLL_IDLE_MS = 20_000;
const MCP_WAIT_MS = 15_000;
const STDERR_DETAIL_MAX = 600;
const ENDED_STATUSES = new Set(["exited", "error", "superseded"]);

/** What `connect` needs: the project folder, the agent session to resume and the stored conversation. */
export interface ConnectRequest {
  cwd: string;
  resumeSessionFile?: string | null;
  initialMessages?: AgentMessage[];
  /** The catalogue session the runtime belongs to; its generation enters the pool. */
  sessionId?: string | null;
}

export interface Attachment {
  id: string;
  mimeType: string;
  /** Standard Base64 of the image bytes. */
  data: string;
}

export interface ControllerDeps {
  invoke: Invoke;
  subscribe: (handlers: RuntimeEventHandlers) => Promise<Unsubscribe>;
  pool?: RuntimePool;
  now?: () => number;
  randomUUID?: () => string;
  /** Opens an http(s) address for the agent; rejects when the tab was blocked. */
  openUrl?: (url: string) => Promise<void>;
  isPageVisible?: () => boolean;
  onTokenRecord?: (record: TokenRecord) => void;
  onRuntimeStatus?: (generation: number, status: string) => void;
}

type Buffered = { kind: "frame" | "status"; payload: Record<string, unknown> };

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function withTimeout<T>(promise: Promise<T>, ms: number, text: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(text)), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

function foldAccents(text: string): string {
  return text
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .toLowerCase();
}

/** Raised when a newer connection made a step pointless; never shown. */
export class SupersededError extends Error {
  constructor() {
    super("superseded");
    this.name = "SupersededError";
  }
}

export class SessionController {
  readonly state: Store<SessionState> = createStore(initialSessionState());
  readonly pool: RuntimePool;
  readonly rpc: RpcClient;

  private readonly deps: ControllerDeps;
  private readonly now: () => number;
  private readonly uuid: () => string;
  private readonly gate = new RuntimeGate();
  private readonly buffer = new EarlyEventBuffer<Buffered>();
  private readonly streams = new StreamAssemblerPool();
  private readonly keptUi = new Map<number, UiRequest>();
  private readonly takenOver = new Set<number>();

  private conn = 0;
  private subscription: Promise<void> | null = null;
  private unsubscribe: Unsubscribe | null = null;
  private request: ConnectRequest | null = null;
  private allowReconnect = false;
  private reconnects = 0;
  private startRequestId: string | null = null;
  private protocol2 = false;
  private hydration: { conn: number; promise: Promise<void> } | null = null;
  // Streamed messages: merge rules, the hidden-stream observer, 50 ms batches.
  private readonly stream = new MessageStream(
    () => this.snapshot.messages,
    (messages) => this.patch({ messages }),
  );
  private turns = 0;
  private turnStartedAt = 0;
  private turnReported = true;
  private abortRequested = false;
  private aborting = false;
  private fileGoneNote = false;
  /** Replaces the ready text of the next reading (the abort's confirmation). */
  private nextReadDetail: string | null = null;
  private interrupted: ActivityStep[] | null = null;
  private sends = new Map<string, Promise<void>>();
  private subagentSubscribedConn = -1;
  private subagentRefreshing = false;
  private subagentAgain = false;
  private subagentTimer: ReturnType<typeof setTimeout> | null = null;
  private subagentPoll: ReturnType<typeof setTimeout> | null = null;
  private mcpWaiting = false;
  private mcpTimer: ReturnType<typeof setTimeout> | null = null;
  private transcriptsLoading = new Set<string>();

  constructor(deps: ControllerDeps) {
    this.deps = deps;
    this.now = deps.now ?? Date.now;
    this.uuid = deps.randomUUID ?? (() => crypto.randomUUID());
    this.pool = deps.pool ?? new RuntimePool();
    this.rpc = new RpcClient({ invoke: deps.invoke, now: this.now, randomUUID: this.uuid });
  }

  get snapshot(): SessionState {
    return this.state.get();
  }

  private patch(p: Partial<SessionState>): void {
    this.state.set((s) => ({ ...s, ...p }));
  }

  private setSession(p: Partial<AgentSessionState>): void {
    this.state.set((s) => ({ ...s, session: { ...(s.session ?? {}), ...p } }));
  }

  /** The interrupted run kept by the last abort (shown by the display); null when none. */
  get interruptedRun(): ActivityStep[] | null {
    return this.interrupted;
  }

  // ---- start of the view -------------------------------------------------

  /**
   * Subscribes to the runtime events and probes the agent. Resolves when the
   * probe finished (never rejects: a failed probe is shown as the status).
   */
  async start(): Promise<void> {
    this.ensureSubscribed();
    try {
      const probe = await probeAgent(this.deps.invoke, null);
      const s = this.snapshot;
      const p: Partial<SessionState> = { probe, cwd: s.cwd || probe.currentDir, binary: s.binary || (probe.binary ?? "") };
      if (s.status === "desconectado" || s.status === "erro") {
        p.statusDetail = probe.available ? T.PROBE_FOUND(probe.version) : probe.error || T.PROBE_NOT_FOUND;
        if (!probe.available) p.status = "erro";
      }
      this.patch(p);
    } catch (err) {
      if (!isConnected(this.snapshot.status)) this.patch({ status: "erro", statusDetail: toError(err).message });
    } finally {
      this.patch({ isBooting: false });
    }
  }

  /** Ends the subscription and every timer; for tests and page teardown. */
  dispose(): void {
    this.unsubscribe?.();
    this.clearSubagentTimers();
    if (this.mcpTimer) clearTimeout(this.mcpTimer);
  }

  private ensureSubscribed(): Promise<void> {
    if (!this.subscription) {
      this.subscription = this.deps
        .subscribe({
          frame: (p) => this.onFrame(p),
          status: (p) => this.onStatus(p),
          stderr: (p) => this.onStderr(p.line, p.runtimeGeneration),
        })
        .then((off) => {
          this.unsubscribe = off;
        });
    }
    return this.subscription;
  }

  /** Probes the user's path. Resolves with the probe; the status text says what it found. */
  async verifyBinary(binary: string) {
    const probe = await probeAgent(this.deps.invoke, binary.trim() || null);
    const p: Partial<SessionState> = {
      probe,
      binary: binary.trim(),
      statusDetail: probe.available ? T.VERIFY_OK(probe.version) : probe.error || T.PROBE_NOT_FOUND,
    };
    if (probe.available && this.snapshot.status === "erro") p.status = "desconectado";
    this.patch(p);
    return probe;
  }

  /** The connection counter; an answer taken with one token applies only while it is current. */
  getCurrentRuntimeToken(): number {
    return this.conn;
  }

  /** The generation the gate points at; null when none. */
  get activeGeneration(): number | null {
    return this.gate.activeGeneration;
  }

  // ---- connecting ----------------------------------------------------------

  /**
   * Starts a new runtime for `req` and resolves with its generation once the
   * back end answered; the session is read when its ready frame arrives.
   * Fails with the back end's text (status "erro") or `SupersededError`.
   */
  connect(req: ConnectRequest): Promise<number> {
    this.reconnects = 0;
    return this.connectInternal(req);
  }

  private async connectInternal(req: ConnectRequest): Promise<number> {
    const token = ++this.conn;
    const requestId = this.uuid();
    this.buffer.begin();
    this.gate.begin();
    this.request = req;
    this.allowReconnect = true;
    this.startRequestId = requestId;
    this.protocol2 = false;
    this.stream.discard();
    this.fileGoneNote = false;
    this.patch({
      status: "iniciando",
      statusDetail: T.CONNECT_OPENING,
      cwd: req.cwd,
      messages: req.initialMessages ?? [],
      activity: [],
      session: null,
      uiRequest: null,
      stderr: [],
    });
    try {
      await withTimeout(this.ensureSubscribed(), SUBSCRIPTION_WAIT_MS, T.SUBSCRIPTION_TIMEOUT);
      this.checkToken(token);
      this.patch({ statusDetail: T.CONNECT_STARTING });
      const binary = this.snapshot.binary || null;
      let generation: number;
      try {
        generation = await startRuntime(this.deps.invoke, { cwd: req.cwd, binary, resumeSessionFile: req.resumeSessionFile ?? null, requestId });
      } catch (err) {
        const gone = foldAccents(toError(err).message) === foldAccents(T.SESSION_FILE_GONE_BACKEND);
        if (!gone || !req.resumeSessionFile || (req.initialMessages ?? []).length > 0) throw err;
        this.checkToken(token);
        this.patch({ statusDetail: T.SESSION_FILE_GONE_RETRY });
        this.fileGoneNote = true;
        generation = await startRuntime(this.deps.invoke, { cwd: req.cwd, binary, resumeSessionFile: null, requestId });
      }
      if (req.sessionId) this.pool.put(req.sessionId, generation);
      this.checkToken(token);
      this.gate.setExpected(generation);
      for (const event of this.buffer.drain()) {
        if (event.kind === "frame") this.routeFrame(event.payload as Frame);
        else this.routeStatus(event.payload);
      }
      return generation;
    } catch (err) {
      if (err instanceof SupersededError || token !== this.conn) throw new SupersededError();
      this.buffer.clear();
      this.gate.end();
      this.patch({ status: "erro", statusDetail: toError(err).message });
      throw err;
    }
  }

  private checkToken(token: number): void {
    if (token !== this.conn) throw new SupersededError();
  }

  /**
   * Points the view at a live runtime of the pool and shows the stored
   * conversation; the caller then reads the session. Fails with the
   * subscription text or `SupersededError`.
   */
  async activateRuntime(generation: number, req: ConnectRequest, ready: boolean): Promise<void> {
    const token = ++this.conn;
    this.buffer.clear();
    this.gate.activate(generation, false);
    this.request = req;
    this.allowReconnect = true;
    this.reconnects = 0;
    this.stream.discard();
    this.patch({
      status: "iniciando",
      statusDetail: T.ACTIVATE_DETAIL,
      cwd: req.cwd,
      messages: req.initialMessages ?? [],
      activity: [],
      session: null,
      uiRequest: this.keptUi.get(generation) ?? null,
    });
    await withTimeout(this.ensureSubscribed(), SUBSCRIPTION_WAIT_MS, T.SUBSCRIPTION_TIMEOUT_SHORT);
    this.checkToken(token);
    if (ready) {
      this.protocol2 = await this.negotiate(generation);
      this.checkToken(token);
      this.gate.markReady();
    } else {
      this.patch({ statusDetail: T.ACTIVATE_WAITING });
    }
    this.patch({ statusDetail: T.ACTIVATE_DONE });
  }

  private async negotiate(generation: number): Promise<boolean> {
    try {
      await this.rpc.request({ type: "negotiate_protocol", protocolVersion: 2 }, TIMEOUTS.negotiate, generation);
      return true;
    } catch {
      return false;
    }
  }

  // ---- events --------------------------------------------------------------

  private onFrame(payload: unknown): void {
    if (!isObject(payload) || typeof payload.type !== "string") return;
    const frame = payload as Frame;
    if (this.rpc.acceptResponse(frame) === "consumed") return;
    const gen = typeof frame.runtimeGeneration === "number" ? frame.runtimeGeneration : null;
    if (gen !== null) {
      if (frame.type === "agent_start" || frame.type === "turn_start") this.pool.setWorking(gen, true);
      if (frame.type === "agent_end" || frame.type === "turn_end") this.pool.setWorking(gen, false);
      if (frame.type === "ready") this.pool.markReady(gen);
    }
    if (this.buffer.push({ kind: "frame", payload: frame })) return;
    this.routeFrame(frame);
  }

  private routeFrame(frame: Frame): void {
    const gen = typeof frame.runtimeGeneration === "number" ? frame.runtimeGeneration : null;
    if (!this.gate.accept(gen)) {
      if (gen !== null) this.keepBackground(gen, frame);
      return;
    }
    const r = this.streams.push(frame);
    if (r.kind === "pending") return;
    if (r.kind === "error") {
      this.patch({ status: "erro", statusDetail: r.message });
      if (r.frame) this.applyFrame(r.frame);
      return;
    }
    const assembled = r.frame;
    if (assembled.type === "response") {
      this.rpc.acceptResponse(gen !== null && assembled.runtimeGeneration === undefined ? { ...assembled, runtimeGeneration: gen } : assembled);
      return;
    }
    this.applyFrame(assembled);
  }

  /** A background runtime's interaction request is kept, to reappear when the user returns. */
  private keepBackground(gen: number, frame: Frame): void {
    if (frame.type !== "extension_ui_request") return;
    const req = readUiRequest(frame);
    if (!req || !req.id) return;
    if (DIALOG_METHODS.has(req.method)) this.keptUi.set(gen, req);
    else if (req.method === "cancel" && this.keptUi.get(gen)?.id === req.id) this.keptUi.delete(gen);
  }

  private onStatus(payload: unknown): void {
    if (!isObject(payload) || typeof payload.status !== "string") return;
    const gen = typeof payload.runtimeGeneration === "number" ? payload.runtimeGeneration : null;
    const status = payload.status;
    const message = typeof payload.message === "string" && payload.message ? payload.message : "";
    if (gen !== null) {
      this.pool.reportStatus(gen, status);
      this.deps.onRuntimeStatus?.(gen, status);
      if (ENDED_STATUSES.has(status)) {
        if (status === "superseded") this.takenOver.add(gen);
        this.streams.forget(gen);
        this.keptUi.delete(gen);
        this.rpc.rejectPending(message || T.RUNTIME_ENDED, gen);
      }
    }
    if (this.buffer.push({ kind: "status", payload })) return;
    this.routeStatus(payload);
  }

  private routeStatus(payload: Record<string, unknown>): void {
    const gen = typeof payload.runtimeGeneration === "number" ? payload.runtimeGeneration : null;
    if (!this.gate.accept(gen)) return;
    const status = payload.status as string;
    const message = typeof payload.message === "string" && payload.message ? payload.message : "";
    switch (status) {
      case "starting":
        this.patch({ status: "iniciando", statusDetail: T.STATUS_STARTING });
        return;
      case "ready":
        this.startRequestId = null;
        return;
      case "running":
        this.patch({ status: "executando" });
        return;
      case "error": {
        const text = this.withStderrDetail(message || T.STATUS_ERROR_DEFAULT);
        this.gate.end();
        this.rpc.rejectPending(text, gen ?? undefined);
        this.patch({ status: "erro", statusDetail: text });
        return;
      }
      case "superseded": {
        this.allowReconnect = false;
        this.gate.end();
        this.rpc.rejectPending(message || T.STATUS_SUPERSEDED_REJECT, gen ?? undefined);
        this.state.set((s) => ({
          ...s,
          status: "desconectado",
          statusDetail: message || T.STATUS_SUPERSEDED,
          session: s.session ? { ...s.session, isStreaming: false, isCompacting: false } : s.session,
        }));
        return;
      }
      default: {
        const text = this.withStderrDetail(message || T.STATUS_ENDED_DEFAULT);
        this.gate.end();
        const req = this.request;
        if (this.allowReconnect && req && this.reconnects < MAX_RECONNECTS) {
          this.reconnects += 1;
          this.patch({ status: "iniciando", statusDetail: text + T.STATUS_RECONNECTING(this.reconnects) });
          const token = this.conn;
          setTimeout(() => {
            if (token !== this.conn) return;
            const again = { ...req, initialMessages: this.snapshot.messages };
            this.connectInternal(again).catch(() => {});
          }, RECONNECT_DELAY_MS);
        } else {
          this.patch({ status: "desconectado", statusDetail: text });
        }
      }
    }
  }

  private withStderrDetail(text: string): string {
    const lines = this.snapshot.stderr;
    for (let i = lines.length - 1; i >= 0; i -= 1) {
      if (/failed|error|cannot|unable/i.test(lines[i])) return text + T.STATUS_DETAIL + lines[i].slice(0, STDERR_DETAIL_MAX);
    }
    return text;
  }

  private onStderr(line: string, generation: unknown): void {
    if (this.buffer.isCollecting || !this.gate.accept(typeof generation === "number" ? generation : null)) return;
    this.state.set((s) => ({ ...s, stderr: [...s.stderr, line].slice(-MAX_STDERR) }));
  }

  private applyFrame(frame: Frame): void {
    const now = this.now();
    switch (frame.type) {
      case "ready":
        void this.onReady(frame);
        return;
      case "agent_start":
      case "turn_start":
        this.turns += 1;
        if (frame.type === "turn_start") {
          this.turnStartedAt = now;
          this.turnReported = false;
        }
        this.interrupted = null;
        this.state.set((s) => ({
          ...s,
          status: "executando",
          activity: [],
          session: { ...(s.session ?? {}), isStreaming: true },
        }));
        return;
      case "agent_end":
      case "turn_end": {
        if (frame.type === "turn_end" && !this.turnReported) {
          this.turnReported = true;
          const record = tokenRecord(frame, this.snapshot.session, this.turnStartedAt, this.turns, now);
          if (record) this.deps.onTokenRecord?.(record);
        }
        const p: Partial<SessionState> = { status: "pronto" };
        if (this.abortRequested) {
          p.statusDetail = T.ABORT_CONFIRMED;
          this.nextReadDetail = T.ABORT_CONFIRMED;
          this.interrupted = this.snapshot.activity;
          this.abortRequested = false;
        }
        this.stream.reset();
        this.state.set((s) => ({ ...s, ...p, session: { ...(s.session ?? {}), isStreaming: false } }));
        this.hydrateCurrentSession().catch(() => {});
        return;
      }
      case "message_start":
      case "message_update":
      case "message_end": {
        const message = asMessage(frame.message);
        if (message) this.stream.handle(frame.type, message);
        return;
      }
      case "tool_execution_start":
        this.patch({ activity: startStep(this.snapshot.activity, frame, now) });
        return;
      case "tool_execution_end":
        this.patch({ activity: endStep(this.snapshot.activity, frame, now, this.abortRequested) });
        return;
      case "auto_compaction_start":
        this.state.set((s) => ({
          ...s,
          session: { ...(s.session ?? {}), isCompacting: true },
          activity: [
            { id: `auto-compaction-${now}`, toolName: T.AUTO_COMPACTION_STEP, state: "running" as const, summary: T.AUTO_COMPACTION_SUMMARY, startedAt: now },
            ...s.activity,
          ].slice(0, 30),
        }));
        return;
      case "auto_compaction_end":
        this.state.set((s) => ({
          ...s,
          session: { ...(s.session ?? {}), isCompacting: false },
          activity: s.activity.map((a) =>
            a.toolName === T.AUTO_COMPACTION_STEP && a.state === "running" ? { ...a, state: "done" as const, endedAt: now } : a,
          ),
        }));
        this.hydrateCurrentSession().catch(() => {});
        return;
      case "session_info_update": {
        const p: Partial<AgentSessionState> = {};
        if (typeof frame.title === "string") p.sessionName = frame.title;
        if (typeof frame.sessionId === "string") p.sessionId = frame.sessionId;
        this.setSession(p);
        return;
      }
      case "thinking_level_changed":
        this.setSession({ thinkingLevel: typeof frame.thinkingLevel === "string" ? frame.thinkingLevel : "auto" });
        return;
      case "model_changed":
        if (isObject(frame.model)) this.setSession({ model: frame.model });
        return;
      case "command_output": {
        const text = commandOutputText(frame);
        if (!text) return;
        const p: Partial<SessionState> = { commandOutput: text };
        if (this.mcpWaiting) {
          p.mcpCommandOutput = text;
          this.mcpWaiting = false;
        }
        this.patch(p);
        return;
      }
      case "config_update": {
        const c = isObject(frame.config) && isObject(frame.config.compaction) ? frame.config.compaction : null;
        if (c && typeof c.enabled === "boolean") this.setSession({ autoCompactionEnabled: c.enabled });
        return;
      }
      case "notice":
        if (frame.level === "error" && typeof frame.message === "string") this.patch({ statusDetail: frame.message });
        return;
      case "extension_ui_request":
        this.onUiRequest(frame);
        return;
      case "subagent_lifecycle":
      case "subagent_progress":
      case "subagent_event":
        this.scheduleSubagentRefresh();
        return;
      default:
        return;
    }
  }

  private async onReady(frame: Frame): Promise<void> {
    const token = this.conn;
    const gen = this.gate.activeGeneration;
    if (gen === null) return;
    this.streams.forget(gen);
    const versions = Array.isArray(frame.supportedProtocolVersions) ? frame.supportedProtocolVersions : [];
    const paged = versions.includes(2) ? await this.negotiate(gen) : false;
    if (token !== this.conn) return;
    this.protocol2 = paged;
    this.gate.markReady();
    this.pool.markReady(gen);
    this.reconnects = 0;
    this.patch({ status: "iniciando", statusDetail: paged ? T.READY_PAGED : T.READY_PLAIN });
    this.hydrateCurrentSession().catch(() => {});
  }

  // ---- reading the session ------------------------------------------------

  /**
   * Reads state, history and branch links of the active runtime and shows
   * them. One reading per connection; a second call joins it. Rejects with
   * the reading's failure text (status "erro"), or a replacement text.
   */
  hydrateCurrentSession(): Promise<void> {
    if (this.hydration && this.hydration.conn === this.conn) return this.hydration.promise;
    const token = this.conn;
    const promise = this.hydrate(token).finally(() => {
      if (this.hydration?.promise === promise) this.hydration = null;
    });
    this.hydration = { conn: token, promise };
    return promise;
  }

  private async hydrate(token: number): Promise<void> {
    try {
      await this.gate.waitUntilReady();
    } catch (err) {
      throw new Error(token !== this.conn ? T.HYDRATE_REPLACED_BEFORE_READY : T.HYDRATE_FAILED(toError(err).message));
    }
    if (token !== this.conn) throw new Error(T.HYDRATE_REPLACED_BEFORE_READY);
    const gen = this.gate.activeGeneration;
    if (gen === null) throw new Error(T.HYDRATE_NO_ANSWER);
    const send = (frame: Frame) => this.rpc.request(frame, TIMEOUTS.read, gen);
    const retry = {
      shouldRetry: () => token === this.conn && this.gate.activeGeneration === gen,
      onRetry: (command: string) => this.patch({ statusDetail: T.READ_RETRY(command) }),
    };
    const statePromise = requestWithRetry(send, { type: "get_state" }, retry);
    const historyPromise = readHistory(send, this.protocol2, retry);
    const branchPromise = requestWithRetry(send, { type: "get_branch_messages" }, retry);
    branchPromise.catch(() => {});
    let stateResponse: RpcResponse;
    let history: unknown;
    try {
      [stateResponse, history] = await Promise.all([
        statePromise.catch((err) => {
          if (err instanceof RpcRejectedError) throw new Error(`get_state: ${err.agentError || T.GET_STATE_REFUSED}`);
          throw err;
        }),
        historyPromise,
      ]);
      if (!isObject(stateResponse.data)) throw new Error(`get_state: ${T.GET_STATE_EMPTY}`);
    } catch (err) {
      if (token !== this.conn) throw new Error(T.HYDRATE_REPLACED_DURING);
      const text = T.LOAD_FAILED_PREFIX + this.failureText(err);
      this.patch({ status: "erro", statusDetail: text });
      throw new Error(text);
    }
    if (token !== this.conn) throw new Error(T.HYDRATE_REPLACED_DURING);
    const session = stateResponse.data as AgentSessionState;
    let messages = historyMessages(history);
    if (!session.isStreaming) messages = dropEmptyAssistant(messages);
    this.stream.discard();
    const detail = this.nextReadDetail ?? (this.fileGoneNote ? T.SESSION_FILE_GONE_DONE : T.SESSION_READY);
    this.nextReadDetail = null;
    this.patch({ session, messages, status: session.isStreaming ? "executando" : "pronto", statusDetail: detail });
    if (gen !== null) this.pool.setWorking(gen, session.isStreaming === true);
    this.onConnected(token);
    try {
      const branch = await branchPromise;
      if (token !== this.conn) return;
      this.patch({ messages: linkBranchEntries(this.snapshot.messages, branch.data) });
    } catch (err) {
      if (token !== this.conn) return;
      const detail = this.snapshot.statusDetail;
      if (!detail.includes(T.BRANCH_FAILED)) this.patch({ statusDetail: `${detail} ${T.BRANCH_FAILED}${toError(err).message}` });
    }
  }

  private failureText(err: unknown): string {
    if (err instanceof RpcTimeoutError) return T.LOAD_FAILED_TIMEOUT(err.command, err.message);
    if (err instanceof RpcRejectedError && err.code) return T.LOAD_FAILED_REJECTED(err.command, err.code, err.message);
    return toError(err).message;
  }

  // ---- prompts ---------------------------------------------------------------

  /**
   * Sends a user prompt to the active runtime. Resolves once the agent took
   * it (or a turn started before its time-out). Fails with
   * `PromptNotSentError` when nothing was written, else with the cause.
   */
  sendPrompt(text: string, attachments: Attachment[] = []): Promise<void> {
    if (!text.trim() && attachments.length === 0) return Promise.resolve();
    this.interrupted = null;
    const key = `${this.conn}\u0000${text}\u0000${attachments.map((a) => a.id).join(",")}`;
    const running = this.sends.get(key);
    if (running) return running;
    const attempt = this.sendOnce(text, attachments).finally(() => this.sends.delete(key));
    this.sends.set(key, attempt);
    return attempt;
  }

  private async sendOnce(text: string, attachments: Attachment[]): Promise<void> {
    if (!isConnected(this.snapshot.status)) throw new PromptNotSentError(T.PROMPT_NOT_READY);
    const localId = `local-${this.uuid()}`;
    const content: unknown[] = [{ type: "text", text }];
    for (const a of attachments) content.push({ type: "image", mimeType: a.mimeType, data: `data:${a.mimeType};base64,${a.data}` });
    const local: AgentMessage = {
      role: "user",
      content: attachments.length ? (content as AgentMessage["content"]) : text,
      localId,
      timestamp: this.now(),
    };
    this.state.set((s) => ({ ...s, messages: [...s.messages, local], status: "executando" }));
    const gen = this.gate.activeGeneration;
    const images = attachments.map((a) => ({ type: "image", mimeType: a.mimeType, data: a.data }));
    if (gen === null) {
      this.removeLocal(localId);
      this.patch({ status: "erro", statusDetail: T.PROMPT_NO_RUNTIME });
      throw new PromptNotSentError(T.PROMPT_NO_RUNTIME);
    }
    const turnsBefore = this.turns;
    const token = this.conn;
    try {
      await this.rpc.request({ type: "prompt", message: text, images, streamingBehavior: "followUp" }, TIMEOUTS.prompt, gen);
    } catch (err) {
      if (this.takenOver.has(gen)) {
        if (token === this.conn) this.patch({ status: "desconectado", statusDetail: T.PROMPT_TAKEN_OVER });
        throw new Error(T.PROMPT_TAKEN_OVER);
      }
      if (err instanceof RpcTimeoutError && err.command === "prompt" && this.turns !== turnsBefore) return;
      if (token !== this.conn) throw toError(err);
      if (err instanceof RpcRejectedError) this.removeLocal(localId);
      this.patch({ status: "erro", statusDetail: toError(err).message });
      throw toError(err);
    }
  }

  private removeLocal(localId: string): void {
    this.state.set((s) => {
      const last = s.messages[s.messages.length - 1];
      if (!last || last.localId !== localId || last.entryId) return s;
      return { ...s, messages: s.messages.slice(0, -1) };
    });
  }

  /** Sends an agent command as a prompt (no local message); rejects with the cause. */
  private async sendCommand(message: string): Promise<void> {
    const gen = this.gate.activeGeneration;
    if (gen === null || !isConnected(this.snapshot.status)) throw new PromptNotSentError(T.PROMPT_NOT_READY);
    await this.rpc.request({ type: "prompt", message, streamingBehavior: "followUp" }, TIMEOUTS.prompt, gen);
  }

  /**
   * Sends an already written goal command as a prompt (no local message).
   * `startsWork` marks the run as started at once; a failure then reads
   * "erro" with the cause. Rejects with the cause.
   */
  async runGoalCommand(message: string, startsWork: boolean): Promise<void> {
    if (!isConnected(this.snapshot.status)) throw new PromptNotSentError(T.PROMPT_NOT_READY);
    const gen = this.gate.activeGeneration;
    if (gen === null) throw new PromptNotSentError(T.PROMPT_NO_RUNTIME);
    if (startsWork) this.patch({ status: "executando" });
    const turnsBefore = this.turns;
    const token = this.conn;
    try {
      await this.rpc.request({ type: "prompt", message, streamingBehavior: "followUp" }, TIMEOUTS.prompt, gen);
    } catch (err) {
      if (err instanceof RpcTimeoutError && err.command === "prompt" && this.turns !== turnsBefore) return;
      if (token === this.conn && startsWork) this.patch({ status: this.takenOver.has(gen) ? "desconectado" : "erro", statusDetail: toError(err).message });
      throw toError(err);
    }
  }

  /** "/memory " plus `args`; the output arrives as `commandOutput`. */
  runMemoryCommand(args: string): Promise<void> {
    this.patch({ commandOutput: "" });
    return this.sendCommand(`/memory ${args}`);
  }

  /** "/mcp " plus `args`; the next output (within 15 s) becomes `mcpCommandOutput`. */
  runMcpCommand(args: string): Promise<void> {
    this.mcpWaiting = true;
    this.patch({ mcpCommandOutput: "" });
    if (this.mcpTimer) clearTimeout(this.mcpTimer);
    this.mcpTimer = setTimeout(() => {
      this.mcpWaiting = false;
    }, MCP_WAIT_MS);
    return this.sendCommand(`/mcp ${args}`);
  }

  // ---- abort, disconnect, fork ---------------------------------------------

  /** Stops the run: asks the agent, and stops the process when it does not end the turn. Never rejects. */
  async abort(): Promise<void> {
    const gen = this.gate.activeGeneration;
    if (gen === null) {
      this.patch({ statusDetail: T.ABORT_NO_RUNTIME });
      return;
    }
    if (this.aborting) return;
    this.aborting = true;
    try {
      this.abortRequested = true;
      this.patch({ statusDetail: T.ABORT_REQUESTED });
      this.rpc.request({ type: "abort" }, TIMEOUTS.abort, gen).catch(() => {});
      for (let i = 0; i < ABORT_CHECKS; i += 1) {
        await sleep(ABORT_CHECK_MS);
        if (!this.abortRequested || this.snapshot.status !== "executando" || this.gate.activeGeneration !== gen) {
          this.abortRequested = false;
          return;
        }
      }
      const now = this.now();
      let activity = this.snapshot.activity;
      if (activity.some((a) => a.state === "running")) {
        activity = activity.map((a) => (a.state === "running" ? { ...a, state: "cancelled" as const, endedAt: now } : a));
      } else {
        activity = [
          { id: `abort-${now}`, toolName: T.ABORT_STEP_NAME, state: "cancelled" as const, summary: T.ABORT_STEP_SUMMARY, startedAt: now, endedAt: now },
          ...activity,
        ];
      }
      this.interrupted = activity;
      this.patch({ activity });
      this.abortRequested = false;
      try {
        await this.disconnect(true);
        this.patch({ statusDetail: T.ABORT_KILLED });
      } catch (err) {
        this.patch({ statusDetail: T.ABORT_KILL_FAILED + toError(err).message });
      }
    } finally {
      this.aborting = false;
    }
  }

  /**
   * Ends the active runtime on the user's request. Rejects with the stop
   * command's text (the view is disconnected either way).
   */
  async disconnect(rethrow = false): Promise<void> {
    this.conn += 1;
    this.allowReconnect = false;
    this.buffer.clear();
    this.request = null;
    const gen = this.gate.activeGeneration;
    this.gate.end();
    this.stream.reset();
    this.rpc.rejectPending(T.DISCONNECT_REJECT, gen ?? undefined);
    const startId = this.startRequestId;
    this.startRequestId = null;
    this.patch({ uiRequest: null });
    const steps: Promise<unknown>[] = [];
    if (startId) steps.push(cancelStartup(this.deps.invoke, startId));
    if (gen !== null) steps.push(stopRuntime(this.deps.invoke, gen));
    const results = await Promise.allSettled(steps);
    if (gen !== null) this.keptUi.delete(gen);
    this.patch({ status: "desconectado", session: null, statusDetail: T.DISCONNECT_DONE });
    const failed = results.find((r) => r.status === "rejected") as PromiseRejectedResult | undefined;
    if (failed && rethrow) throw toError(failed.reason);
  }

  /**
   * Starts a runtime on a copy of the current agent session cut at
   * `entryId`, waits until it is read, and resolves with the copy's session
   * file. On failure the previous view comes back (status "erro").
   */
  async forkSession(entryId?: string | null): Promise<string> {
    const previous = this.snapshot;
    const sourceFile = previous.session?.sessionFile;
    if (!sourceFile) throw new Error(T.FORK_NO_FILE);
    const token = ++this.conn;
    const requestId = this.uuid();
    const pendingStart = this.startRequestId;
    this.startRequestId = requestId;
    this.gate.begin();
    this.buffer.begin();
    this.stream.discard();
    this.patch({ status: "iniciando", statusDetail: T.FORK_STARTING, messages: [], activity: [], session: null, uiRequest: null });
    try {
      if (pendingStart) await cancelStartup(this.deps.invoke, pendingStart).catch(() => {});
      const generation = await forkRuntime(this.deps.invoke, {
        cwd: previous.cwd,
        binary: previous.binary || null,
        forkSessionFile: sourceFile,
        forkEntryId: entryId ?? null,
        requestId,
      });
      if (token !== this.conn) {
        await stopRuntime(this.deps.invoke, generation).catch(() => {});
        throw new Error(T.FORK_SUPERSEDED);
      }
      this.request = { cwd: previous.cwd, initialMessages: [] };
      this.allowReconnect = true;
      this.gate.setExpected(generation);
      for (const event of this.buffer.drain()) {
        if (event.kind === "frame") this.routeFrame(event.payload as Frame);
        else this.routeStatus(event.payload);
      }
      for (let i = 0; i < FORK_CHECKS; i += 1) {
        const s = this.snapshot;
        if (token !== this.conn) throw new Error(T.FORK_SUPERSEDED);
        if (s.status === "erro" || s.status === "desconectado") throw new Error(s.statusDetail);
        if (s.status === "pronto" && s.session?.sessionFile) return s.session.sessionFile;
        await sleep(FORK_CHECK_MS);
      }
      throw new Error(T.FORK_NO_CLONE_FILE);
    } catch (err) {
      if (token === this.conn) {
        this.buffer.clear();
        this.stream.discard();
        this.patch({ messages: previous.messages, session: previous.session, status: "erro", statusDetail: toError(err).message });
      }
      throw toError(err);
    }
  }

  // ---- interaction requests -------------------------------------------------

  private onUiRequest(frame: Frame): void {
    const req = readUiRequest(frame);
    if (!req) return;
    const gen = this.gate.activeGeneration;
    const method = req.method;
    if (DIALOG_METHODS.has(method) && req.id) {
      const pending = this.snapshot.uiRequest;
      if (pending && pending.id !== req.id) this.answer(pending.id, { cancelled: true });
      if (gen !== null) this.keptUi.set(gen, req);
      this.patch({ uiRequest: req, statusDetail: T.UI_WAITING(req.title || method) });
      return;
    }
    switch (method) {
      case "notify":
      case "setStatus": {
        const text = typeof req.message === "string" ? req.message : typeof req.text === "string" ? req.text : T.UI_NOTIFY_DEFAULT;
        if (text.startsWith("RUVO_RORUVO_GOAL_STATE:")) {
          this.patch({ goalState: text });
          return;
        }
        this.patch({ statusDetail: text });
        return;
      }
      case "open_url": {
        const url = typeof req.url === "string" ? req.url : "";
        let ok = false;
        try {
          const parsed = new URL(url);
          ok = parsed.protocol === "http:" || parsed.protocol === "https:";
        } catch {
          ok = false;
        }
        if (!ok) {
          this.patch({ statusDetail: T.UI_URL_INVALID });
          return;
        }
        const open = this.deps.openUrl ?? (() => Promise.reject(new Error(url)));
        open(url).then(
          () => this.patch({ statusDetail: T.UI_URL_OPENED }),
          () => this.patch({ statusDetail: T.UI_URL_BLOCKED(url) }),
        );
        if (req.id) this.answer(req.id, { confirmed: true });
        return;
      }
      case "cancel":
        if (req.id && this.snapshot.uiRequest?.id === req.id) {
          if (gen !== null) this.keptUi.delete(gen);
          this.patch({ uiRequest: null });
        }
        return;
      case "setWidget":
      case "setTitle":
      case "set_editor_text": {
        const text = typeof req.text === "string" ? req.text : typeof req.title === "string" ? req.title : null;
        if (text !== null) this.patch({ statusDetail: text });
        return;
      }
      default:
        if (req.id) {
          this.answer(req.id, { cancelled: true });
          this.patch({ statusDetail: T.UI_UNSUPPORTED(method) });
        }
    }
  }

  private answer(id: string, payload: UiAnswer, generation = this.gate.activeGeneration): void {
    if (generation === null) return;
    this.rpc.send({ type: "extension_ui_response", id, ...payload }, generation).catch((err) => {
      this.patch({ statusDetail: toError(err).message });
    });
  }

  /** Answers the pending interaction request `id`; a request no longer pending is ignored. */
  respondUiRequest(id: string, payload: UiAnswer): void {
    const pending = this.snapshot.uiRequest;
    if (!pending || pending.id !== id) return;
    const gen = this.gate.activeGeneration;
    if (gen !== null && this.keptUi.get(gen)?.id === id) this.keptUi.delete(gen);
    this.patch({ uiRequest: null });
    this.answer(id, payload, gen);
  }

  // ---- models, thinking, compaction, branches -------------------------------

  private async call(frame: Frame, timeoutMs: number): Promise<unknown> {
    const gen = this.gate.activeGeneration;
    if (gen === null) throw new Error(T.PROMPT_NO_RUNTIME);
    return (await this.rpc.request(frame, timeoutMs, gen)).data;
  }

  /** The agent's models; a list too large for one frame is read through the back end. */
  async getAvailableModels(): Promise<unknown[]> {
    try {
      const data = await this.call({ type: "get_available_models" }, TIMEOUTS.setting);
      return isObject(data) && Array.isArray(data.models) ? data.models : [];
    } catch (err) {
      if (!toError(err).message.includes(T.TRANSPORT_LIMIT)) throw err;
      const binary = this.snapshot.binary.trim() || null;
      const text = await listModels(this.deps.invoke, binary);
      const parsed = typeof text === "string" ? JSON.parse(text) : text;
      if (!isObject(parsed) || !Array.isArray(parsed.models)) throw new Error(toError(err).message);
      return parsed.models;
    }
  }

  async changeModel(provider: string, modelId: string): Promise<void> {
    const data = await this.call({ type: "set_model", provider, modelId }, TIMEOUTS.setting);
    this.setSession({ model: isObject(data) ? data : { provider, id: modelId } });
  }

  async changeThinking(level: string): Promise<void> {
    const data = await this.call({ type: "set_thinking_level", level }, TIMEOUTS.setting);
    this.setSession({ thinkingLevel: isObject(data) && typeof data.thinkingLevel === "string" ? data.thinkingLevel : level });
  }

  async setAutoCompaction(enabled: boolean): Promise<void> {
    const data = await this.call({ type: "set_auto_compaction", enabled }, TIMEOUTS.setting);
    this.setSession({ autoCompactionEnabled: isObject(data) && typeof data.enabled === "boolean" ? data.enabled : enabled });
  }

  /** Compacts the context and re-reads the session; a failure clears `isCompacting` and rejects. */
  async compact(customInstructions?: string): Promise<void> {
    this.setSession({ isCompacting: true });
    const frame: Frame = { type: "compact" };
    const trimmed = customInstructions?.trim();
    if (trimmed) frame.customInstructions = trimmed;
    try {
      await this.call(frame, TIMEOUTS.compact);
    } catch (err) {
      this.setSession({ isCompacting: false });
      throw err;
    }
    this.setSession({ isCompacting: false });
    await this.hydrateCurrentSession();
  }

  /** The agent's branch items (`entryId`, `text`). */
  async getBranchMessages(): Promise<unknown[]> {
    const data = await this.call({ type: "get_branch_messages" }, TIMEOUTS.read);
    return isObject(data) && Array.isArray(data.messages) ? data.messages : [];
  }

  // ---- subagents -------------------------------------------------------------

  private onConnected(token: number): void {
    if (this.subagentSubscribedConn === token) return;
    this.subagentSubscribedConn = token;
    const gen = this.gate.activeGeneration;
    if (gen === null) return;
    this.rpc
      .request({ type: "set_subagent_subscription", level: "progress" }, TIMEOUTS.subscription, gen)
      .then(() => {
        if (token === this.conn) this.patch({ subagentsLive: true });
      })
      .catch(() => {});
    this.refreshSubagents().catch(() => {});
    this.pollSubagents(token);
  }

  private pollSubagents(token: number): void {
    if (this.subagentPoll) clearTimeout(this.subagentPoll);
    const s = this.snapshot;
    if (token !== this.conn || !isConnected(s.status)) {
      this.subagentPoll = null;
      this.patch({ subagents: [], subagentsLoading: false, subagentsError: null, subagentsLive: false, subagentTranscripts: {} });
      return;
    }
    const wait = s.status === "executando" ? SUBAGENT_POLL_RUNNING_MS : SUBAGENT_POLL_IDLE_MS;
    this.subagentPoll = setTimeout(() => {
      if (this.deps.isPageVisible?.() ?? true) this.refreshSubagents().catch(() => {});
      this.pollSubagents(token);
    }, wait);
  }

  private clearSubagentTimers(): void {
    if (this.subagentTimer) clearTimeout(this.subagentTimer);
    if (this.subagentPoll) clearTimeout(this.subagentPoll);
    this.subagentTimer = null;
    this.subagentPoll = null;
  }

  private scheduleSubagentRefresh(): void {
    if (this.subagentTimer) return;
    this.subagentTimer = setTimeout(() => {
      this.subagentTimer = null;
      this.refreshSubagents().catch(() => {});
    }, SUBAGENT_EVENT_DELAY_MS);
  }

  /** Reads the subagent list; one reading at a time, a request meanwhile runs once more after. */
  async refreshSubagents(): Promise<void> {
    if (this.subagentRefreshing) {
      this.subagentAgain = true;
      return;
    }
    this.subagentRefreshing = true;
    const token = this.conn;
    try {
      do {
        this.subagentAgain = false;
        this.patch({ subagentsLoading: true });
        try {
          const data = await this.call({ type: "get_subagents" }, TIMEOUTS.subagents);
          if (token !== this.conn) return;
          const list = isObject(data) && Array.isArray(data.subagents) ? data.subagents.slice(0, MAX_SUBAGENTS) : [];
          this.patch({ subagents: list, subagentsError: null, subagentsLoading: false });
        } catch (err) {
          if (token !== this.conn) return;
          this.patch({ subagentsError: toError(err).message, subagentsLoading: false });
        }
      } while (this.subagentAgain);
    } finally {
      this.subagentRefreshing = false;
    }
  }

  /** Reads a subagent's transcript from where the last reading stopped; one reading per subagent. */
  async loadSubagentTranscript(subagentId: string): Promise<void> {
    if (this.transcriptsLoading.has(subagentId)) return;
    this.transcriptsLoading.add(subagentId);
    const token = this.conn;
    const before = this.snapshot.subagentTranscripts[subagentId];
    const put = (t: Partial<NonNullable<typeof before>>) =>
      this.state.set((s) => {
        const cur = s.subagentTranscripts[subagentId] ?? { messages: [], nextByte: 0, loaded: false, loading: false, error: null };
        return { ...s, subagentTranscripts: { ...s.subagentTranscripts, [subagentId]: { ...cur, ...t } } };
      });
    put({ loading: true, error: null });
    try {
      const data = await this.call({ type: "get_subagent_messages", subagentId, fromByte: before?.nextByte ?? 0 }, TIMEOUTS.subagentMessages);
      if (token !== this.conn) return;
      // A malformed page keeps the old cursor and says why, so the next reading starts over
      // from a position the agent did give us.
      const read = readTranscriptPage(data);
      if (!read.ok) return put({ loading: false, error: read.error });
      const kept = this.snapshot.subagentTranscripts[subagentId]?.messages ?? [];
      put({ messages: applyTranscriptPage(kept, read.page), nextByte: read.page.nextByte, loaded: true, loading: false });
    } catch (err) {
      if (token === this.conn) put({ loading: false, error: toError(err).message });
    } finally {
      this.transcriptsLoading.delete(subagentId);
    }
  }
}
