// The session controller: it starts and activates agent runtimes, writes
// frames through the RPC client, dispatches the active runtime's events by
// family to one observable state and keeps everything a stale runtime says
// off the screen. Prompts, interaction requests, settings and subagents are
// slices of it, each with the narrow context it needs. Every awaiting step
// checks the connection counter before touching state.
import type { NoticeOrigin } from "../goal/builder";
import type { GoalState } from "../goal/state";
import * as GT from "../goal/texts";
import type { RuntimeEventHandlers, Unsubscribe } from "../host/bridge";
import { MessageStream } from "../messages";
import type { AgentMessage } from "../messages/types";
import {
  EarlyEventBuffer,
  RpcClient,
  RpcRejectedError,
  RpcTimeoutError,
  RuntimeGate,
  StreamAssemblerPool,
  cancelStartup,
  forkRuntime,
  probeAgent,
  stopRuntime,
  readHistory,
  requestWithRetry,
  startRuntime,
  type AgentBinaryStatus,
  type Frame,
  type Invoke,
  type RpcResponse,
} from "../rpc";
import { isObject } from "../rpc/types";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import {
  asMessage,
  dropEmptyAssistant,
  historyMessages,
  keepShown,
  linkBranchEntries,
  type TokenRecord,
} from "./frames";
import { RuntimePool } from "./pool";
import { PromptSlice, type Attachment } from "./prompts";
import { SettingsSlice } from "./settings";
import {
  MAX_STDERR,
  initialSessionState,
  isConnected,
  type ActivityStep,
  type AgentSessionState,
  type SessionState,
} from "./state";
import { SubagentSlice } from "./subagents";
import * as T from "./texts";
import { TIMEOUTS } from "./timeouts";
import { UiRequestSlice, type UiAnswer } from "./uiRequests";
import { toError } from "../host/errors";

export { TIMEOUTS, type Attachment };

export const SUBSCRIPTION_WAIT_MS = 10_000;
export const RECONNECT_DELAY_MS = 700;
export const MAX_RECONNECTS = 2;
/** How long a goal start waits for the goal engine's first notice before the user is told. */
export const GOAL_START_WAIT_MS = 15_000;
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
  /** Hears the goal states and Builder notices of the runtimes. */
  goalLink?: {
    onGoalState(state: GoalState, origin: NoticeOrigin): void;
    onNotice(text: string, origin: NoticeOrigin): boolean;
  };
  /** The wait of a goal start for the goal engine's answer; `GOAL_START_WAIT_MS` by default. */
  goalStartWaitMs?: number;
  /** A goal start went unanswered (told when its session is shown). */
  onGoalStartUnanswered?: (text: string) => void;
}

type Buffered = { kind: "frame" | "status"; payload: Record<string, unknown> };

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
  return text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}

/** Raised when a newer connection made a step pointless; never shown. */
export class SupersededError extends Error {
  constructor() {
    super("superseded");
    this.name = "SupersededError";
  }
}

export class SessionController {
  // Written only here and by the slices; every other feature reads `state`.
  private readonly store: Store<SessionState> = createStore(initialSessionState());
  readonly state: ReadonlyStore<SessionState> = this.store;
  readonly pool: RuntimePool;
  readonly rpc: RpcClient;

  private readonly deps: ControllerDeps;
  private readonly now: () => number;
  private readonly uuid: () => string;
  private readonly gate = new RuntimeGate();
  private readonly buffer = new EarlyEventBuffer<Buffered>();
  private readonly streams = new StreamAssemblerPool();
  private readonly takenOver = new Set<number>();
  // Goal starts waiting for the goal engine's answer, and unanswered ones of runtimes not shown.
  private readonly goalWaits = new Map<number, ReturnType<typeof setTimeout>>();
  private readonly goalUnanswered = new Set<number>();

  private conn = 0;
  private subscription: Promise<void> | null = null;
  private unsubscribe: Unsubscribe | null = null;
  private request: ConnectRequest | null = null;
  private allowReconnect = false;
  private reconnects = 0;
  private startRequestId: string | null = null;
  private protocol2 = false;
  private hydration: { conn: number; promise: Promise<void> } | null = null;
  // Streamed messages: merge rules, the hidden-stream observer, 100 ms batches.
  private readonly stream = new MessageStream(
    () => this.snapshot.messages,
    (messages) => this.patch({ messages }),
  );
  private fileGoneNote = false;
  private readonly prompts: PromptSlice;
  private readonly uiRequests: UiRequestSlice;
  private readonly settings: SettingsSlice;
  private readonly subagents: SubagentSlice;

  constructor(deps: ControllerDeps) {
    this.deps = deps;
    this.now = deps.now ?? Date.now;
    this.uuid = deps.randomUUID ?? (() => crypto.randomUUID());
    this.pool = deps.pool ?? new RuntimePool();
    this.rpc = new RpcClient({ invoke: deps.invoke, now: this.now, randomUUID: this.uuid });
    const token = () => this.conn;
    const activeGeneration = () => this.gate.activeGeneration;
    const call = (frame: Frame, timeoutMs: number) => this.call(frame, timeoutMs);
    const request = (frame: Frame, timeoutMs: number, generation: number) =>
      this.rpc.request(frame, timeoutMs, generation);
    const hydrate = () => this.hydrateCurrentSession();
    this.prompts = new PromptSlice({
      state: this.store,
      token,
      activeGeneration,
      request,
      newFrameId: () => this.rpc.newFrameId(),
      uuid: this.uuid,
      now: this.now,
      hydrate,
      endStream: () => this.stream.reset(),
      disconnect: (rethrow) => this.disconnect(rethrow),
      takenOver: (generation) => this.takenOver.has(generation),
      onTokenRecord: deps.onTokenRecord,
      goalStartSent: (generation) => this.awaitGoalAnswer(generation),
    });
    this.uiRequests = new UiRequestSlice({
      state: this.store,
      activeGeneration,
      send: (frame, generation) => this.rpc.send(frame, generation),
      openUrl: deps.openUrl,
      onGoalState: (goal, generation) => deps.goalLink?.onGoalState(goal, this.origin(generation)),
      onBuilderNotice: (text, generation) =>
        deps.goalLink?.onNotice(text, this.origin(generation)) ?? false,
      onNotice: (generation) => this.goalAnswered(generation),
    });
    this.settings = new SettingsSlice({ state: this.store, invoke: deps.invoke, call, hydrate });
    this.subagents = new SubagentSlice({
      state: this.store,
      token,
      call,
      request,
      activeGeneration,
      isPageVisible: deps.isPageVisible,
      now: this.now,
    });
  }

  /** The runtime a notice came from, with the project folder and agent path it runs with. */
  private origin(generation: number): NoticeOrigin {
    const s = this.snapshot;
    return { cwd: s.cwd, binary: s.binary, ...this.origins.get(generation), generation };
  }

  /** The project folder and agent path each runtime was started with. */
  private readonly origins = new Map<number, { cwd: string; binary: string }>();

  get snapshot(): SessionState {
    return this.state.get();
  }

  private patch(p: Partial<SessionState>): void {
    this.store.set((s) => ({ ...s, ...p }));
  }

  /** Shows a connection that failed before the controller saw it (opening a session, connecting by itself). */
  showFailure(text: string): void {
    this.patch({ status: "erro", statusDetail: text });
  }

  /** Replaces the status line's text and nothing else. */
  showStatusDetail(text: string): void {
    this.patch({ statusDetail: text });
  }

  /** The interrupted run kept by the last abort (shown by the display); null when none. */
  get interruptedRun(): ActivityStep[] | null {
    return this.prompts.interruptedRun;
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
      const p: Partial<SessionState> = {
        probe,
        cwd: s.cwd || probe.currentDir,
        binary: s.binary || (probe.binary ?? ""),
      };
      if (s.status === "desconectado" || s.status === "erro") {
        p.statusDetail = probe.available
          ? T.PROBE_FOUND(probe.version ?? null)
          : probe.error || T.PROBE_NOT_FOUND;
        if (!probe.available) p.status = "erro";
      }
      this.patch(p);
    } catch (err) {
      if (!isConnected(this.snapshot.status))
        this.patch({ status: "erro", statusDetail: toError(err).message });
    } finally {
      this.patch({ isBooting: false });
    }
  }

  /**
   * Ends the subscription and every timer, the waits of unanswered frames
   * included (they reject with the closed-session text); for tests and page
   * teardown. Safe to call again.
   */
  dispose(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    for (const timer of this.goalWaits.values()) clearTimeout(timer);
    this.goalWaits.clear();
    this.subagents.dispose();
    this.prompts.dispose();
    this.rpc.rejectPending();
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

  /**
   * Probes the user's path and resolves with the probe and the sentence that
   * says what it found. Discovery falls back to other executables when the
   * typed one fails: then the typed path is reported as not found and the one
   * found is named, and the typed path is not kept as the executable. A
   * connected session's status line is left as it is.
   */
  async verifyBinary(binary: string): Promise<{ probe: AgentBinaryStatus; text: string }> {
    const typed = binary.trim();
    const probe = await probeAgent(this.deps.invoke, typed || null);
    const other = typed !== "" && probe.available && probe.binary !== typed;
    const text = !probe.available
      ? typed
        ? `${T.VERIFY_MISSING(typed)} ${probe.error ?? ""}`.trim()
        : probe.error || T.PROBE_NOT_FOUND
      : other
        ? T.VERIFY_OTHER(typed, probe.binary ?? "", probe.version ?? null)
        : T.VERIFY_OK(probe.version ?? null);
    const p: Partial<SessionState> = { probe };
    if (!other) p.binary = typed;
    if (!isConnected(this.snapshot.status)) {
      p.statusDetail = text;
      if (probe.available && this.snapshot.status === "erro") p.status = "desconectado";
    }
    this.patch(p);
    return { probe, text };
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
      goalState: null,
      stderr: [],
    });
    try {
      await withTimeout(this.ensureSubscribed(), SUBSCRIPTION_WAIT_MS, T.SUBSCRIPTION_TIMEOUT);
      this.checkToken(token);
      this.patch({ statusDetail: T.CONNECT_STARTING });
      const binary = this.snapshot.binary || null;
      let generation: number;
      try {
        generation = await startRuntime(this.deps.invoke, {
          cwd: req.cwd,
          binary,
          resumeSessionFile: req.resumeSessionFile ?? null,
          requestId,
        });
      } catch (err) {
        const gone = foldAccents(toError(err).message) === foldAccents(T.SESSION_FILE_GONE_BACKEND);
        if (!gone || !req.resumeSessionFile || (req.initialMessages ?? []).length > 0) throw err;
        this.checkToken(token);
        this.patch({ statusDetail: T.SESSION_FILE_GONE_RETRY });
        this.fileGoneNote = true;
        generation = await startRuntime(this.deps.invoke, {
          cwd: req.cwd,
          binary,
          resumeSessionFile: null,
          requestId,
        });
      }
      if (req.sessionId) this.pool.put(req.sessionId, generation);
      // A goal of this runtime may ask for Builder rounds while another session is shown.
      this.origins.set(generation, { cwd: req.cwd, binary: this.snapshot.binary });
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
      uiRequest: this.uiRequests.keptFor(generation),
      goalState: this.uiRequests.goalFor(generation),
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
    if (this.goalUnanswered.delete(generation))
      this.deps.onGoalStartUnanswered?.(GT.START_UNANSWERED);
  }

  // ---- goal starts ---------------------------------------------------------

  /** A goal start reached runtime `generation`: its goal engine has a bounded time to answer. */
  private awaitGoalAnswer(generation: number): void {
    clearTimeout(this.goalWaits.get(generation));
    this.goalUnanswered.delete(generation);
    const timer = setTimeout(() => {
      this.goalWaits.delete(generation);
      this.goalStartUnanswered(generation);
    }, this.deps.goalStartWaitMs ?? GOAL_START_WAIT_MS);
    this.goalWaits.set(generation, timer);
  }

  /** Runtime `generation` sent a notice: a goal start there was answered. */
  private goalAnswered(generation: number): void {
    const timer = this.goalWaits.get(generation);
    if (timer === undefined) return;
    clearTimeout(timer);
    this.goalWaits.delete(generation);
  }

  private goalStartUnanswered(generation: number): void {
    if (this.gate.activeGeneration !== generation) {
      this.goalUnanswered.add(generation);
      return;
    }
    // A start that set the run going leaves it when no turn followed. The notice is told once,
    // by the application, not repeated in the status line.
    if (this.snapshot.status === "executando" && !this.pool.working.get().has(generation))
      this.patch({ status: "pronto" });
    this.deps.onGoalStartUnanswered?.(GT.START_UNANSWERED);
  }

  private async negotiate(generation: number): Promise<boolean> {
    try {
      await this.rpc.request(
        { type: "negotiate_protocol", protocolVersion: 2 },
        TIMEOUTS.negotiate,
        generation,
      );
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
      if (frame.type === "agent_start" || frame.type === "turn_start")
        this.pool.setWorking(gen, true);
      if (frame.type === "agent_end" || frame.type === "turn_end") this.pool.setWorking(gen, false);
      if (frame.type === "ready") this.pool.markReady(gen);
    }
    if (this.buffer.push({ kind: "frame", payload: frame })) return;
    this.routeFrame(frame);
  }

  private routeFrame(frame: Frame): void {
    const gen = typeof frame.runtimeGeneration === "number" ? frame.runtimeGeneration : null;
    if (!this.gate.accept(gen)) {
      if (gen !== null) this.uiRequests.keepBackground(gen, frame);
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
      this.rpc.acceptResponse(
        gen !== null && assembled.runtimeGeneration === undefined
          ? { ...assembled, runtimeGeneration: gen }
          : assembled,
      );
      return;
    }
    this.applyFrame(assembled);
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
        this.uiRequests.forget(gen);
        this.goalAnswered(gen);
        this.goalUnanswered.delete(gen);
        if (this.gate.activeGeneration === gen) this.patch({ goalState: null });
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
        this.store.set((s) => ({
          ...s,
          status: "desconectado",
          statusDetail: message || T.STATUS_SUPERSEDED,
          session: s.session
            ? { ...s.session, isStreaming: false, isCompacting: false }
            : s.session,
        }));
        return;
      }
      default: {
        const text = this.withStderrDetail(message || T.STATUS_ENDED_DEFAULT);
        this.gate.end();
        const req = this.request;
        if (this.allowReconnect && req && this.reconnects < MAX_RECONNECTS) {
          this.reconnects += 1;
          this.patch({
            status: "iniciando",
            statusDetail: text + T.STATUS_RECONNECTING(this.reconnects),
          });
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
      if (/failed|error|cannot|unable/i.test(lines[i]))
        return text + T.STATUS_DETAIL + lines[i].slice(0, STDERR_DETAIL_MAX);
    }
    return text;
  }

  private onStderr(line: string, generation: unknown): void {
    if (
      this.buffer.isCollecting ||
      !this.gate.accept(typeof generation === "number" ? generation : null)
    )
      return;
    this.store.set((s) => ({ ...s, stderr: [...s.stderr, line].slice(-MAX_STDERR) }));
  }

  /** A whole frame of the active runtime, handed to the family it belongs to. */
  private applyFrame(frame: Frame): void {
    const now = this.now();
    switch (frame.type) {
      case "ready":
        void this.onReady(frame);
        return;
      case "agent_start":
      case "turn_start":
      case "agent_end":
      case "turn_end":
        this.prompts.onTurnFrame(frame, now);
        return;
      case "message_start":
      case "message_update":
      case "message_end": {
        const message = asMessage(frame.message);
        if (message) this.stream.handle(frame.type, message);
        return;
      }
      case "tool_execution_start":
      case "tool_execution_end":
        this.prompts.onToolFrame(frame, now);
        return;
      case "command_output":
        this.prompts.onCommandOutput(frame);
        return;
      case "auto_compaction_start":
      case "auto_compaction_end":
      case "session_info_update":
      case "thinking_level_changed":
      case "model_changed":
      case "config_update":
        this.settings.onFrame(frame, now);
        return;
      case "notice":
        if (frame.level === "error" && typeof frame.message === "string")
          this.patch({ statusDetail: frame.message });
        return;
      case "extension_ui_request":
        this.uiRequests.onFrame(frame);
        return;
      case "subagent_lifecycle":
      case "subagent_progress":
      case "subagent_event":
        this.subagents.onEvent(frame.type, frame.payload);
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
    const versions = Array.isArray(frame.supportedProtocolVersions)
      ? frame.supportedProtocolVersions
      : [];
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
      throw new Error(
        token !== this.conn
          ? T.HYDRATE_REPLACED_BEFORE_READY
          : T.HYDRATE_FAILED(toError(err).message),
        {
          cause: err,
        },
      );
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
          if (err instanceof RpcRejectedError)
            throw new Error(`get_state: ${err.agentError || T.GET_STATE_REFUSED}`);
          throw err;
        }),
        historyPromise,
      ]);
      if (!isObject(stateResponse.data)) throw new Error(`get_state: ${T.GET_STATE_EMPTY}`);
    } catch (err) {
      if (token !== this.conn) throw new Error(T.HYDRATE_REPLACED_DURING, { cause: err });
      const text = T.LOAD_FAILED_PREFIX + this.failureText(err);
      this.patch({ status: "erro", statusDetail: text });
      throw new Error(text, { cause: err });
    }
    if (token !== this.conn) throw new Error(T.HYDRATE_REPLACED_DURING);
    const session = stateResponse.data as AgentSessionState;
    let messages = historyMessages(history);
    if (!session.isStreaming) messages = dropEmptyAssistant(messages);
    messages = keepShown(this.snapshot.messages, messages);
    this.stream.discard();
    const detail =
      this.prompts.takeReadDetail() ??
      (this.fileGoneNote ? T.SESSION_FILE_GONE_DONE : T.SESSION_READY);
    this.patch({
      session,
      messages,
      status: session.isStreaming ? "executando" : "pronto",
      statusDetail: detail,
    });
    if (gen !== null) this.pool.setWorking(gen, session.isStreaming === true);
    this.subagents.onConnected(token);
    try {
      const branch = await branchPromise;
      if (token !== this.conn) return;
      const linked = linkBranchEntries(this.snapshot.messages, branch.data);
      if (linked !== this.snapshot.messages) this.patch({ messages: linked });
    } catch (err) {
      if (token !== this.conn) return;
      const detail = this.snapshot.statusDetail;
      if (!detail.includes(T.BRANCH_FAILED))
        this.patch({ statusDetail: `${detail} ${T.BRANCH_FAILED}${toError(err).message}` });
    }
  }

  private failureText(err: unknown): string {
    if (err instanceof RpcTimeoutError) return T.LOAD_FAILED_TIMEOUT(err.command, err.message);
    if (err instanceof RpcRejectedError && err.code)
      return T.LOAD_FAILED_REJECTED(err.command, err.code, err.message);
    return toError(err).message;
  }

  // ---- prompts and abort (slice) -------------------------------------------

  /**
   * Sends a user prompt to the active runtime. Resolves once the agent took
   * it (or a turn started before its time-out). Fails with
   * `PromptNotSentError` when nothing was written, else with the cause.
   */
  sendPrompt(text: string, attachments: Attachment[] = []): Promise<void> {
    return this.prompts.sendPrompt(text, attachments);
  }

  /**
   * Sends the goal command `action` with its argument text (no local
   * message); every action but "status" carries an idempotency key. Rejects
   * with the cause.
   */
  runGoalCommand(action: string, args = ""): Promise<void> {
    return this.prompts.runGoalCommand(action, args);
  }

  /** Writes a prompt to runtime `generation`, active or not (a Builder round's result). */
  async sendPromptTo(generation: number, message: string): Promise<void> {
    await this.rpc.request(
      { type: "prompt", message, streamingBehavior: "followUp" },
      TIMEOUTS.prompt,
      generation,
    );
  }

  /** "/memory " plus `args`; the output arrives as `commandOutput`. */
  runMemoryCommand(args: string): Promise<void> {
    return this.prompts.runMemoryCommand(args);
  }

  /** "/mcp " plus `args`; the next output (within 15 s) becomes `mcpCommandOutput`. */
  runMcpCommand(args: string): Promise<void> {
    return this.prompts.runMcpCommand(args);
  }

  /** Stops the run: asks the agent, and stops the process when it does not end the turn. Never rejects. */
  abort(): Promise<void> {
    return this.prompts.abort();
  }

  // ---- disconnect, fork ------------------------------------------------------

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
    this.patch({ uiRequest: null, goalState: null });
    if (gen !== null) this.goalAnswered(gen);
    const steps: Promise<unknown>[] = [];
    if (startId) steps.push(cancelStartup(this.deps.invoke, startId));
    if (gen !== null) steps.push(stopRuntime(this.deps.invoke, gen));
    const results = await Promise.allSettled(steps);
    if (gen !== null) this.uiRequests.forget(gen);
    this.patch({ status: "desconectado", session: null, statusDetail: T.DISCONNECT_DONE });
    const failed = results.find((r) => r.status === "rejected") as
      PromiseRejectedResult | undefined;
    if (failed && rethrow) throw toError(failed.reason);
  }

  /**
   * Empties the conversation after its session went away (deleted): what
   * stays on screen must not be a conversation that no longer exists. Only
   * the agent's probe and path are kept.
   */
  clearConversation(): void {
    const s = this.snapshot;
    this.patch({
      ...initialSessionState(),
      probe: s.probe,
      binary: s.binary,
      isBooting: s.isBooting,
      statusDetail: T.SESSION_REMOVED,
    });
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
    this.patch({
      status: "iniciando",
      statusDetail: T.FORK_STARTING,
      messages: [],
      activity: [],
      session: null,
      uiRequest: null,
      goalState: null,
    });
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
      // The copy is known once its runtime is ready and read: wait for that
      // reading, bounded like any connection's, since a busy machine can
      // take seconds to start the agent.
      await this.hydrateCurrentSession().catch((err: unknown) => {
        throw token !== this.conn ? new Error(T.FORK_SUPERSEDED) : err;
      });
      if (token !== this.conn) throw new Error(T.FORK_SUPERSEDED);
      const s = this.snapshot;
      if (s.status === "erro" || s.status === "desconectado") throw new Error(s.statusDetail);
      if (s.status === "pronto" && s.session?.sessionFile) return s.session.sessionFile;
      throw new Error(T.FORK_NO_CLONE_FILE);
    } catch (err) {
      if (token === this.conn) {
        this.buffer.clear();
        this.stream.discard();
        this.patch({
          messages: previous.messages,
          session: previous.session,
          goalState: previous.goalState,
          status: "erro",
          statusDetail: toError(err).message,
        });
      }
      throw toError(err);
    }
  }

  // ---- interaction requests (slice) ----------------------------------------

  /** Answers the pending interaction request `id`; a request no longer pending is ignored. */
  respondUiRequest(id: string, payload: UiAnswer): void {
    this.uiRequests.respond(id, payload);
  }

  // ---- models, thinking, compaction, branches (slice) ------------------------

  /** Sends a frame that waits for its answer to the active runtime; rejects without one. */
  private async call(frame: Frame, timeoutMs: number): Promise<unknown> {
    const gen = this.gate.activeGeneration;
    if (gen === null) throw new Error(T.PROMPT_NO_RUNTIME);
    return (await this.rpc.request(frame, timeoutMs, gen)).data;
  }

  /** The agent's models; a list too large for one frame is read through the back end. */
  getAvailableModels(): Promise<unknown[]> {
    return this.settings.getAvailableModels();
  }

  changeModel(provider: string, modelId: string): Promise<void> {
    return this.settings.changeModel(provider, modelId);
  }

  changeThinking(level: string): Promise<void> {
    return this.settings.changeThinking(level);
  }

  setAutoCompaction(enabled: boolean): Promise<void> {
    return this.settings.setAutoCompaction(enabled);
  }

  /** Compacts the context and re-reads the session; a failure clears `isCompacting` and rejects. */
  compact(customInstructions?: string): Promise<void> {
    return this.settings.compact(customInstructions);
  }

  /** The agent's branch items (`entryId`, `text`). */
  getBranchMessages(): Promise<unknown[]> {
    return this.settings.getBranchMessages();
  }

  // ---- subagents (slice) -----------------------------------------------------

  /** Reads the subagent list; one reading at a time, a request meanwhile runs once more after. */
  refreshSubagents(): Promise<void> {
    return this.subagents.refresh();
  }

  /** Reads a subagent's transcript from where the last reading stopped; one reading per subagent. */
  loadSubagentTranscript(subagentId: string): Promise<void> {
    return this.subagents.loadTranscript(subagentId);
  }
}
