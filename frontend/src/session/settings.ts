// The active runtime's settings: model, thinking level, automatic
// compaction, compaction on request and the branch items, and the frames
// in which the agent reports them changed.
import type { AgentSessionState, SessionState } from "../agent/state";
import { goalRunning, type GoalState } from "../goal/state";
import { parseModelListText } from "../models/model";
import { listModels } from "../rpc/runtime";
import type { Invoke } from "../host/invoke";

import { isObject, type Frame } from "../rpc/types";
import type { Store } from "../ui/store";
import * as T from "./texts";
import { TIMEOUTS } from "./timeouts";
import { toError } from "../host/errors";

/** What the settings slice reads and changes of the session controller. */
export interface SettingsContext {
  readonly state: Store<SessionState>;
  invoke: Invoke;
  /** Sends a frame that waits for its answer to the active runtime; rejects without one. */
  call(frame: Frame, timeoutMs: number): Promise<unknown>;
  /** Reads the session again (after a compaction). */
  hydrate(): Promise<void>;
}

/** What a compaction must leave as it was of a running goal: its id, checkpoint and criteria. */
const goalMark = (g: GoalState | null) =>
  g ? JSON.stringify([g.id, g.checkpoint ?? "", g.criteria ?? ""]) : "";

export class SettingsSlice {
  constructor(private readonly ctx: SettingsContext) {}

  private setSession(p: Partial<AgentSessionState>): void {
    this.ctx.state.set((s) => ({ ...s, session: { ...(s.session ?? {}), ...p } }));
  }

  /** A frame of the settings family: session name, thinking level, model, compaction. */
  onFrame(frame: Frame, now: number): void {
    switch (frame.type) {
      case "auto_compaction_start":
        this.ctx.state.set((s) => ({
          ...s,
          session: { ...(s.session ?? {}), isCompacting: true },
          activity: [
            {
              id: `auto-compaction-${now}`,
              toolName: T.AUTO_COMPACTION_STEP,
              state: "running" as const,
              summary: T.AUTO_COMPACTION_SUMMARY,
              startedAt: now,
            },
            ...s.activity,
          ].slice(0, 30),
        }));
        return;
      case "auto_compaction_end":
        this.ctx.state.set((s) => ({
          ...s,
          session: { ...(s.session ?? {}), isCompacting: false },
          activity: s.activity.map((a) =>
            a.toolName === T.AUTO_COMPACTION_STEP && a.state === "running"
              ? { ...a, state: "done" as const, endedAt: now }
              : a,
          ),
        }));
        this.ctx.hydrate().catch(() => {});
        return;
      case "session_info_update": {
        const p: Partial<AgentSessionState> = {};
        if (typeof frame.title === "string") p.sessionName = frame.title;
        if (typeof frame.sessionId === "string") p.sessionId = frame.sessionId;
        this.setSession(p);
        return;
      }
      case "thinking_level_changed":
        this.setSession({
          thinkingLevel: typeof frame.thinkingLevel === "string" ? frame.thinkingLevel : "auto",
        });
        return;
      case "model_changed":
        if (isObject(frame.model)) this.setSession({ model: frame.model });
        return;
      case "config_update": {
        const c =
          isObject(frame.config) && isObject(frame.config.compaction)
            ? frame.config.compaction
            : null;
        if (c && typeof c.enabled === "boolean")
          this.setSession({ autoCompactionEnabled: c.enabled });
        return;
      }
    }
  }

  /** The agent's models; a list too large for one frame is read through the back end. */
  async getAvailableModels(): Promise<unknown[]> {
    try {
      const data = await this.ctx.call({ type: "get_available_models" }, TIMEOUTS.setting);
      return isObject(data) && Array.isArray(data.models) ? data.models : [];
    } catch (err) {
      if (!toError(err).message.includes(T.TRANSPORT_LIMIT)) throw err;
      const binary = this.ctx.state.get().binary.trim() || null;
      const models = parseModelListText(await listModels(this.ctx.invoke, binary));
      if (!models) throw new Error(toError(err).message, { cause: err });
      return models;
    }
  }

  async changeModel(provider: string, modelId: string): Promise<void> {
    const data = await this.ctx.call({ type: "set_model", provider, modelId }, TIMEOUTS.setting);
    this.setSession({ model: isObject(data) ? data : { provider, id: modelId } });
  }

  async changeThinking(level: string): Promise<void> {
    const data = await this.ctx.call({ type: "set_thinking_level", level }, TIMEOUTS.setting);
    this.setSession({
      thinkingLevel:
        isObject(data) && typeof data.thinkingLevel === "string" ? data.thinkingLevel : level,
    });
  }

  async setAutoCompaction(enabled: boolean): Promise<void> {
    const data = await this.ctx.call({ type: "set_auto_compaction", enabled }, TIMEOUTS.setting);
    this.setSession({
      autoCompactionEnabled:
        isObject(data) && typeof data.enabled === "boolean" ? data.enabled : enabled,
    });
  }

  /** Compacts the context and re-reads the session; a failure clears `isCompacting` and rejects. */
  async compact(customInstructions?: string): Promise<void> {
    const goal = this.ctx.state.get().goalState;
    const before = goalRunning(goal) ? goalMark(goal) : null;
    this.setSession({ isCompacting: true });
    const frame: Frame = { type: "compact" };
    const trimmed = customInstructions?.trim();
    if (trimmed) frame.customInstructions = trimmed;
    try {
      await this.ctx.call(frame, TIMEOUTS.compact);
    } catch (err) {
      this.setSession({ isCompacting: false });
      throw err;
    }
    this.setSession({ isCompacting: false });
    await this.ctx.hydrate();
    if (before !== null && goalMark(this.ctx.state.get().goalState) !== before)
      this.ctx.state.set((s) => ({ ...s, statusDetail: T.COMPACT_GOAL_MISMATCH }));
  }

  /** The agent's branch items (`entryId`, `text`). */
  async getBranchMessages(): Promise<unknown[]> {
    const data = await this.ctx.call({ type: "get_branch_messages" }, TIMEOUTS.read);
    return isObject(data) && Array.isArray(data.messages) ? data.messages : [];
  }
}
