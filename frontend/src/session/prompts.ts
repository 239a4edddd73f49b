// What the user sends and stops: prompts (one write per identical send),
// goal, memory and MCP commands, the abort that stops the process when the
// agent does not end the turn, and the run's turns and tool steps.
import type { ActivityStep, SessionState } from "../agent/state";
import { isConnected } from "../agent/state";
import { GOAL_COMMAND, typedGoalCommand } from "../goal/commands";
import * as GT from "../goal/texts";
import type { AgentMessage } from "../messages/types";
import { PromptNotSentError, RpcRejectedError, RpcTimeoutError } from "../rpc/errors";
import { frameBytes, MAX_FRAME_BYTES } from "../rpc/runtime";
import type { Frame, RpcResponse } from "../rpc/types";
import type { Store } from "../ui/store";
import { commandOutputText, endStep, startStep, tokenRecord, type TokenRecord } from "./frames";
import * as T from "./texts";
import { TIMEOUTS } from "./timeouts";
import { toError } from "../host/errors";

const ABORT_CHECKS = 10;
const ABORT_CHECK_MS = 150;
const MCP_WAIT_MS = 15_000;
/** Goal commands that set the run going at once. */
const STARTS_WORK = new Set(["start", "resume", "program"]);
/** Goal commands that start a goal: the goal engine is expected to answer them with a notice. */
const STARTS_GOAL = new Set(["start", "program"]);

export interface Attachment {
  id: string;
  mimeType: string;
  /** Standard Base64 of the image bytes. */
  data: string;
}

/** What the prompt slice reads and changes of the session controller. */
export interface PromptContext {
  readonly state: Store<SessionState>;
  /** The connection counter; an answer taken with one token applies only while it is current. */
  token(): number;
  activeGeneration(): number | null;
  request(frame: Frame, timeoutMs: number, generation: number): Promise<RpcResponse>;
  /** A fresh id for a frame written through `request`. */
  newFrameId(): string;
  uuid(): string;
  now(): number;
  /** Reads the session again (after a turn). */
  hydrate(): Promise<void>;
  /** Ends the streamed message of the turn. */
  endStream(): void;
  /** Stops the active runtime; rejects with the stop's text when `rethrow`. */
  disconnect(rethrow: boolean): Promise<void>;
  /** Whether another window took runtime `generation` over. */
  takenOver(generation: number): boolean;
  onTokenRecord?: (record: TokenRecord) => void;
  /** A goal start reached runtime `generation`. */
  goalStartSent?: (generation: number) => void;
}

export class PromptSlice {
  private turns = 0;
  private turnStartedAt = 0;
  private turnReported = true;
  private abortRequested = false;
  private aborting = false;
  /** Replaces the ready text of the next reading (the abort's confirmation). */
  private nextReadDetail: string | null = null;
  private interrupted: ActivityStep[] | null = null;
  private readonly sends = new Map<string, Promise<void>>();
  private mcpWaiting = false;
  private mcpTimer: ReturnType<typeof setTimeout> | null = null;
  /** The abort's wait between two checks of the run, ended early by `dispose`. */
  private abortPause: { timer: ReturnType<typeof setTimeout>; end: () => void } | null = null;
  /** The last goal command when it timed out: its action and arguments, and its key. */
  private timedOutGoal: { signature: string; key: string } | null = null;

  constructor(private readonly ctx: PromptContext) {}

  private get snapshot(): SessionState {
    return this.ctx.state.get();
  }

  private patch(p: Partial<SessionState>): void {
    this.ctx.state.set((s) => ({ ...s, ...p }));
  }

  /** The interrupted run kept by the last abort; null when none. */
  get interruptedRun(): ActivityStep[] | null {
    return this.interrupted;
  }

  /** The ready text the next reading shows in place of its own, once; null when none. */
  takeReadDetail(): string | null {
    const detail = this.nextReadDetail;
    this.nextReadDetail = null;
    return detail;
  }

  dispose(): void {
    if (this.mcpTimer) clearTimeout(this.mcpTimer);
    this.mcpTimer = null;
    // An abort still watching the run stops at its next check.
    this.abortRequested = false;
    if (this.abortPause) {
      clearTimeout(this.abortPause.timer);
      this.abortPause.end();
    }
  }

  private pauseAbort(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const end = () => {
        this.abortPause = null;
        resolve();
      };
      this.abortPause = { timer: setTimeout(end, ms), end };
    });
  }

  // ---- frames of the run -------------------------------------------------------

  /** `agent_start`, `turn_start`, `agent_end`, `turn_end`. */
  onTurnFrame(frame: Frame, now: number): void {
    if (frame.type === "agent_start" || frame.type === "turn_start") {
      this.turns += 1;
      if (frame.type === "turn_start") {
        this.turnStartedAt = now;
        this.turnReported = false;
      }
      this.interrupted = null;
      this.ctx.state.set((s) => ({
        ...s,
        status: "executando",
        activity: [],
        session: { ...(s.session ?? {}), isStreaming: true },
      }));
      return;
    }
    if (frame.type === "turn_end" && !this.turnReported) {
      this.turnReported = true;
      const record = tokenRecord(frame, this.snapshot.session, this.turnStartedAt, this.turns, now);
      if (record) this.ctx.onTokenRecord?.(record);
    }
    const p: Partial<SessionState> = { status: "pronto" };
    if (this.abortRequested) {
      p.statusDetail = T.ABORT_CONFIRMED;
      this.nextReadDetail = T.ABORT_CONFIRMED;
      this.interrupted = this.snapshot.activity;
      this.abortRequested = false;
    }
    this.ctx.endStream();
    this.ctx.state.set((s) => ({
      ...s,
      ...p,
      session: { ...(s.session ?? {}), isStreaming: false },
    }));
    this.ctx.hydrate().catch(() => {});
  }

  /** `tool_execution_start`, `tool_execution_end`. */
  onToolFrame(frame: Frame, now: number): void {
    if (frame.type === "tool_execution_start")
      this.patch({ activity: startStep(this.snapshot.activity, frame, now) });
    else this.patch({ activity: endStep(this.snapshot.activity, frame, now, this.abortRequested) });
  }

  /** `command_output`: the last command's output, and the MCP command's while one waits. */
  onCommandOutput(frame: Frame): void {
    const text = commandOutputText(frame);
    if (!text) return;
    const p: Partial<SessionState> = { commandOutput: text };
    if (this.mcpWaiting) {
      p.mcpCommandOutput = text;
      this.mcpWaiting = false;
    }
    this.patch(p);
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
    const key = `${this.ctx.token()}\u0000${text}\u0000${attachments.map((a) => a.id).join(",")}`;
    const running = this.sends.get(key);
    if (running) return running;
    const attempt = this.sendOnce(text, attachments).finally(() => this.sends.delete(key));
    this.sends.set(key, attempt);
    return attempt;
  }

  private async sendOnce(text: string, attachments: Attachment[]): Promise<void> {
    if (!isConnected(this.snapshot.status)) throw new PromptNotSentError(T.PROMPT_NOT_READY);
    const goal = attachments.length === 0 ? typedGoalCommand(text) : null;
    if (goal?.kind === "refuse") {
      this.patch({ statusDetail: goal.error });
      throw new PromptNotSentError(goal.error);
    }
    if (goal) {
      const action = goal.message.split(" ")[1] ?? "";
      const startsWork = STARTS_WORK.has(action);
      try {
        await this.sendGoalMessage(goal.message, startsWork);
      } catch (err) {
        if (!startsWork) this.patch({ statusDetail: toError(err).message });
        throw toError(err);
      }
      return;
    }
    const images = attachments.map((a) => ({ type: "image", mimeType: a.mimeType, data: a.data }));
    const frame: Frame = {
      type: "prompt",
      id: this.ctx.newFrameId(),
      message: text,
      images,
      streamingBehavior: "followUp",
    };
    // The back end refuses a frame over its limit before writing: measured here,
    // such a prompt is plainly not sent and leaves the conversation as it was.
    if (frameBytes(frame) > MAX_FRAME_BYTES) throw new PromptNotSentError(T.PROMPT_TOO_LARGE);
    const localId = `local-${this.ctx.uuid()}`;
    const content: unknown[] = [{ type: "text", text }];
    for (const a of attachments)
      content.push({
        type: "image",
        mimeType: a.mimeType,
        data: `data:${a.mimeType};base64,${a.data}`,
      });
    const local: AgentMessage = {
      role: "user",
      content: attachments.length ? (content as AgentMessage["content"]) : text,
      localId,
      timestamp: this.ctx.now(),
    };
    this.ctx.state.set((s) => ({ ...s, messages: [...s.messages, local], status: "executando" }));
    const gen = this.ctx.activeGeneration();
    if (gen === null) {
      this.removeLocal(localId);
      this.patch({ status: "erro", statusDetail: T.PROMPT_NO_RUNTIME });
      throw new PromptNotSentError(T.PROMPT_NO_RUNTIME);
    }
    const turnsBefore = this.turns;
    const token = this.ctx.token();
    try {
      await this.ctx.request(frame, TIMEOUTS.prompt, gen);
    } catch (err) {
      if (this.ctx.takenOver(gen)) {
        if (token === this.ctx.token())
          this.patch({ status: "desconectado", statusDetail: T.PROMPT_TAKEN_OVER });
        throw new Error(T.PROMPT_TAKEN_OVER, { cause: err });
      }
      if (err instanceof RpcTimeoutError && err.command === "prompt" && this.turns !== turnsBefore)
        return;
      if (token !== this.ctx.token()) throw toError(err);
      if (err instanceof RpcRejectedError) this.removeLocal(localId);
      this.patch({ status: "erro", statusDetail: toError(err).message });
      throw toError(err);
    }
  }

  private removeLocal(localId: string): void {
    this.ctx.state.set((s) => {
      const last = s.messages[s.messages.length - 1];
      if (!last || last.localId !== localId || last.entryId) return s;
      return { ...s, messages: s.messages.slice(0, -1) };
    });
  }

  /** Sends an agent command as a prompt (no local message); rejects with the cause. */
  private async sendCommand(message: string): Promise<void> {
    const gen = this.ctx.activeGeneration();
    if (gen === null || !isConnected(this.snapshot.status))
      throw new PromptNotSentError(T.PROMPT_NOT_READY);
    await this.ctx.request(
      { type: "prompt", message, streamingBehavior: "followUp" },
      TIMEOUTS.prompt,
      gen,
    );
  }

  /**
   * Sends the goal command `action` with its argument text as a prompt (no
   * local message). Every action but "status" carries an idempotency key,
   * reused only for a repetition of a command that timed out, so that the
   * goal engine can drop the repetition. Rejects with the cause.
   */
  async runGoalCommand(action: string, args = ""): Promise<void> {
    if (!isConnected(this.snapshot.status)) throw new PromptNotSentError(GT.NOT_CONNECTED);
    let message = args ? `${GOAL_COMMAND} ${action} ${args}` : `${GOAL_COMMAND} ${action}`;
    let idem: { signature: string; key: string } | null = null;
    if (action !== "status") {
      const signature = `${action}\u0000${args}`;
      const key =
        this.timedOutGoal?.signature === signature ? this.timedOutGoal.key : this.ctx.uuid();
      idem = { signature, key };
      message += ` --idem=${key}`;
    }
    if (action === "stop" && this.snapshot.status === "executando") void this.abort();
    try {
      await this.sendGoalMessage(message, STARTS_WORK.has(action));
      this.timedOutGoal = null;
    } catch (err) {
      this.timedOutGoal = idem && err instanceof RpcTimeoutError ? idem : null;
      throw toError(err);
    }
  }

  /** Writes a goal command prompt; `startsWork` sets "executando" at once and "erro" on failure. */
  private async sendGoalMessage(message: string, startsWork: boolean): Promise<void> {
    if (!isConnected(this.snapshot.status)) throw new PromptNotSentError(GT.NOT_CONNECTED);
    const gen = this.ctx.activeGeneration();
    if (gen === null) throw new PromptNotSentError(T.PROMPT_NO_RUNTIME);
    if (startsWork) this.patch({ status: "executando" });
    const turnsBefore = this.turns;
    const token = this.ctx.token();
    const startsGoal = STARTS_GOAL.has(message.split(" ")[1] ?? "");
    try {
      await this.ctx.request(
        { type: "prompt", message, streamingBehavior: "followUp" },
        TIMEOUTS.prompt,
        gen,
      );
      if (startsGoal) this.ctx.goalStartSent?.(gen);
    } catch (err) {
      if (
        err instanceof RpcTimeoutError &&
        err.command === "prompt" &&
        this.turns !== turnsBefore
      ) {
        if (startsGoal) this.ctx.goalStartSent?.(gen);
        return;
      }
      if (token === this.ctx.token() && startsWork)
        this.patch({
          status: this.ctx.takenOver(gen) ? "desconectado" : "erro",
          statusDetail: toError(err).message,
        });
      throw err;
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

  // ---- abort -------------------------------------------------------------------

  /** Stops the run: asks the agent, and stops the process when it does not end the turn. Never rejects. */
  async abort(): Promise<void> {
    const gen = this.ctx.activeGeneration();
    if (gen === null) {
      this.patch({ statusDetail: T.ABORT_NO_RUNTIME });
      return;
    }
    if (this.aborting) return;
    this.aborting = true;
    try {
      this.abortRequested = true;
      this.patch({ statusDetail: T.ABORT_REQUESTED });
      this.ctx.request({ type: "abort" }, TIMEOUTS.abort, gen).catch(() => {});
      for (let i = 0; i < ABORT_CHECKS; i += 1) {
        await this.pauseAbort(ABORT_CHECK_MS);
        if (
          !this.abortRequested ||
          this.snapshot.status !== "executando" ||
          this.ctx.activeGeneration() !== gen
        ) {
          this.abortRequested = false;
          return;
        }
      }
      const now = this.ctx.now();
      let activity = this.snapshot.activity;
      if (activity.some((a) => a.state === "running")) {
        activity = activity.map((a) =>
          a.state === "running" ? { ...a, state: "cancelled" as const, endedAt: now } : a,
        );
      } else {
        activity = [
          {
            id: `abort-${now}`,
            toolName: T.ABORT_STEP_NAME,
            state: "cancelled" as const,
            summary: T.ABORT_STEP_SUMMARY,
            startedAt: now,
            endedAt: now,
          },
          ...activity,
        ];
      }
      this.interrupted = activity;
      this.patch({ activity });
      this.abortRequested = false;
      try {
        await this.ctx.disconnect(true);
        this.patch({ statusDetail: T.ABORT_KILLED });
      } catch (err) {
        this.patch({ statusDetail: T.ABORT_KILL_FAILED + toError(err).message });
      }
    } finally {
      this.aborting = false;
    }
  }
}
