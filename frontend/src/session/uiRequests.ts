// Agent interaction requests: what the dialog shows for a pending one, and
// the slice of the session controller that receives, keeps and answers them.
import type { SessionState, UiRequest } from "../agent/state";
import { statusLine } from "../goal/display";
import { GOAL_NOTICE, parseGoalNotice, type GoalState } from "../goal/state";

import { isObject, type Frame } from "../rpc/types";
import type { Store } from "../ui/store";
import * as T from "./texts";
import { toError } from "../host/errors";

/** Methods that wait for the user's answer in a dialog. */
export const DIALOG_METHODS = new Set(["select", "confirm", "input", "editor"]);

/** Reads an `extension_ui_request` frame; null when it has no text `method`. */
export function readUiRequest(frame: Record<string, unknown>): (UiRequest & { id: string }) | null {
  if (typeof frame.method !== "string") return null;
  return { ...(frame as UiRequest), id: typeof frame.id === "string" ? frame.id : "" };
}

export function dialogTitle(req: UiRequest): string {
  if (typeof req.title === "string" && req.title) return req.title;
  return req.method === "confirm" ? T.UI_TITLE_CONFIRM : T.UI_TITLE_DEFAULT;
}

export interface SelectOption {
  value: string;
  description: string | null;
}

/** The options of a select, each with the description at the same position of `optionDetails`. */
export function selectOptions(req: UiRequest): SelectOption[] {
  const options = Array.isArray(req.options) ? req.options : [];
  const details = Array.isArray(req.optionDetails) ? req.optionDetails : [];
  return options.map((o, i) => {
    const d = details[i];
    const description = isObject(d) && typeof d.description === "string" ? d.description : null;
    return { value: typeof o === "string" ? o : String(o), description };
  });
}

/** `value`, else `defaultValue`, else the first option of a select, else empty. */
export function initialValue(req: UiRequest): string {
  if (typeof req.value === "string") return req.value;
  if (typeof req.defaultValue === "string") return req.defaultValue;
  if (req.method === "select") return selectOptions(req)[0]?.value ?? "";
  return "";
}

/** The answer's payload: `confirmed` for a confirm, else `value`. */
export type UiAnswer = { value: string } | { confirmed: true } | { cancelled: true };

/** What the interaction slice reads and changes of the session controller. */
export interface UiRequestContext {
  readonly state: Store<SessionState>;
  activeGeneration(): number | null;
  /** Writes a frame that waits for no answer to runtime `generation`. */
  send(frame: Frame, generation: number): Promise<void>;
  /** Opens an http(s) address for the agent; rejects when the tab was blocked. */
  openUrl?: (url: string) => Promise<void>;
  /** A goal state runtime `generation` published. */
  onGoalState?: (state: GoalState, generation: number) => void;
  /** A notice that may be a Builder request or cancel; true when it was one. */
  onBuilderNotice?: (text: string, generation: number) => boolean;
  /** Runtime `generation` sent a notice of any kind (the goal engine answered). */
  onNotice?: (generation: number) => void;
}

/**
 * The active runtime's interaction requests: dialogs wait for the user, the
 * rest are carried out or refused at once; a background runtime's pending
 * dialog is kept, to reappear when the user returns. Page thread only.
 */
export class UiRequestSlice {
  private readonly kept = new Map<number, UiRequest>();
  // The goal each runtime last published: a goal belongs to the runtime that runs it.
  private readonly goals = new Map<number, GoalState>();

  constructor(private readonly ctx: UiRequestContext) {}

  private patch(p: Partial<SessionState>): void {
    this.ctx.state.set((s) => ({ ...s, ...p }));
  }

  /** The dialog kept for runtime `generation`, if any. */
  keptFor(generation: number): UiRequest | null {
    return this.kept.get(generation) ?? null;
  }

  /** The goal runtime `generation` last published; null when none. */
  goalFor(generation: number): GoalState | null {
    return this.goals.get(generation) ?? null;
  }

  /** Forgets what runtime `generation` asked and the goal it ran (it ended or was stopped). */
  forget(generation: number): void {
    this.kept.delete(generation);
    this.goals.delete(generation);
  }

  private keepGoal(generation: number | null, goal: GoalState | null): void {
    if (generation === null) return;
    if (goal) this.goals.set(generation, goal);
    else this.goals.delete(generation);
  }

  /** A background runtime's interaction request is kept, to reappear when the user returns. */
  keepBackground(gen: number, frame: Frame): void {
    if (frame.type !== "extension_ui_request") return;
    const req = readUiRequest(frame);
    if (req && (req.method === "notify" || req.method === "setStatus")) {
      // A background goal's Builder rounds run and are reconciled all the same.
      const text = typeof req.message === "string" ? req.message : req.text;
      this.ctx.onNotice?.(gen);
      if (typeof text !== "string") return;
      const notice = text.startsWith(GOAL_NOTICE) ? parseGoalNotice(text) : null;
      if (notice?.kind === "state") {
        this.keepGoal(gen, notice.state);
        this.ctx.onGoalState?.(notice.state, gen);
      } else if (notice?.kind === "idle") this.keepGoal(gen, null);
      else if (!notice) this.ctx.onBuilderNotice?.(text, gen);
      return;
    }
    if (!req || !req.id) return;
    if (DIALOG_METHODS.has(req.method)) this.kept.set(gen, req);
    else if (req.method === "cancel" && this.kept.get(gen)?.id === req.id) this.kept.delete(gen);
  }

  /** An `extension_ui_request` of the active runtime. */
  onFrame(frame: Frame): void {
    const req = readUiRequest(frame);
    if (!req) return;
    const gen = this.ctx.activeGeneration();
    const method = req.method;
    if (DIALOG_METHODS.has(method) && req.id) {
      const pending = this.ctx.state.get().uiRequest;
      if (pending && pending.id !== req.id) this.answer(pending.id, { cancelled: true });
      if (gen !== null) this.kept.set(gen, req);
      this.patch({ uiRequest: req, statusDetail: T.UI_WAITING(req.title || method) });
      return;
    }
    switch (method) {
      case "notify":
      case "setStatus": {
        const text =
          typeof req.message === "string"
            ? req.message
            : typeof req.text === "string"
              ? req.text
              : T.UI_NOTIFY_DEFAULT;
        if (gen !== null) this.ctx.onNotice?.(gen);
        const notice = text.startsWith(GOAL_NOTICE) ? parseGoalNotice(text) : null;
        if (notice?.kind === "state") {
          this.keepGoal(gen, notice.state);
          this.patch({ goalState: notice.state, statusDetail: statusLine(notice.state.status) });
          if (gen !== null) this.ctx.onGoalState?.(notice.state, gen);
          return;
        }
        if (notice?.kind === "idle") {
          this.keepGoal(gen, null);
          this.patch({ goalState: null });
          return;
        }
        if (!notice && gen !== null && this.ctx.onBuilderNotice?.(text, gen)) return;
        this.patch({ statusDetail: text });
        return;
      }
      case "open_url": {
        const url = typeof req.url === "string" ? req.url : "";
        let ok: boolean;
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
        const open = this.ctx.openUrl ?? (() => Promise.reject(new Error(url)));
        open(url).then(
          () => this.patch({ statusDetail: T.UI_URL_OPENED }),
          () => this.patch({ statusDetail: T.UI_URL_BLOCKED(url) }),
        );
        if (req.id) this.answer(req.id, { confirmed: true });
        return;
      }
      case "cancel":
        if (req.id && this.ctx.state.get().uiRequest?.id === req.id) {
          if (gen !== null) this.kept.delete(gen);
          this.patch({ uiRequest: null });
        }
        return;
      case "setWidget":
      case "setTitle":
      case "set_editor_text": {
        const text =
          typeof req.text === "string"
            ? req.text
            : typeof req.title === "string"
              ? req.title
              : null;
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

  private answer(id: string, payload: UiAnswer, generation = this.ctx.activeGeneration()): void {
    if (generation === null) return;
    this.ctx.send({ type: "extension_ui_response", id, ...payload }, generation).catch((err) => {
      this.patch({ statusDetail: toError(err).message });
    });
  }

  /** Answers the pending interaction request `id`; a request no longer pending is ignored. */
  respond(id: string, payload: UiAnswer): void {
    const pending = this.ctx.state.get().uiRequest;
    if (!pending || pending.id !== id) return;
    const gen = this.ctx.activeGeneration();
    if (gen !== null && this.kept.get(gen)?.id === id) this.kept.delete(gen);
    this.patch({ uiRequest: null });
    this.answer(id, payload, gen);
  }
}
