// The Builder link of a goal: runs the rounds the goal engine asks for
// through the back end, hands every outcome back to the runtime that asked,
// cancels rounds and reconciles a round cut off by a restart from its
// receipt. One registry keyed "goalId:requestedAt" keeps a round from
// running, or being reconciled, twice in this window. Page thread only.
import {
  type BuilderBatchRequest,
  GOAL_LIMITS,
  PARALLEL_CANCEL_NOTICE as CANCEL_NOTICE,
  PARALLEL_REQUEST_NOTICE as REQUEST_NOTICE,
} from "../contract/commands.gen";
import { errorText } from "../host/errors";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import { parallelResultPrompt } from "./commands";
import { readBatchResult, type GoalState } from "./state";
import * as T from "./texts";

export const RECEIPT_TRIES = 10;
export const RECEIPT_WAIT_MS = 1500;

/** Where a notice came from: the runtime that asked, its project folder and the typed agent path. */
export interface NoticeOrigin {
  generation: number;
  cwd: string;
  binary: string;
}

export interface BuilderDeps {
  /** Whether the page runs in the desktop window (rounds run only there). */
  desktop: boolean;
  run(request: BuilderBatchRequest): Promise<unknown>;
  cancel(goalId: string, requestedAt: number): Promise<void>;
  receipt(goalId: string, requestedAt: number): Promise<unknown>;
  /** Writes a prompt to runtime `generation` (30 s); rejects with the cause. */
  sendPrompt(generation: number, message: string): Promise<void>;
  sleep(ms: number): Promise<void>;
}

export interface BuilderState {
  /** The last thing the link did, for the goal card. */
  message: string;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const withoutTrailingSeparators = (p: string) => p.replace(/\/+$/, "") || (p ? "/" : "");
const failedList = (ids: string[], reason: string) =>
  ids.slice(0, GOAL_LIMITS.maxParallelTasks).map((taskId) => ({ taskId, reason }));

/** The result that stands for a Builder call that failed: every task failed with the cause. */
export function nativeHostFailure(taskIds: string[], message: string) {
  return {
    ok: false,
    stage: "native-host",
    message: message.slice(0, 800),
    workers: [],
    merged: [],
    conflicted: [],
    noop: [],
    failed: failedList(taskIds, message.slice(0, 500)),
  };
}

export type ReceiptOutcome =
  | { kind: "wait" }
  | { kind: "invalid" }
  | { kind: "result"; status: "missing" | "complete" | "uncertain"; result: Obj };

/** What a receipt of the back end means for the round whose tasks are `taskIds`. */
export function receiptOutcome(receipt: unknown, taskIds: string[]): ReceiptOutcome {
  const status = isObj(receipt) ? receipt.status : undefined;
  if (status === "in-progress") return { kind: "wait" };
  if (status === "missing")
    return {
      kind: "result",
      status,
      result: {
        ok: false,
        stage: "aborted",
        cancelled: true,
        message: T.RECEIPT_MISSING,
        merged: [],
        conflicted: [],
        failed: [],
        noop: [],
      },
    };
  if (status !== "complete" && status !== "uncertain") return { kind: "invalid" };
  const r = receipt as Obj;
  const message = typeof r.message === "string" && r.message ? r.message : T.RECEIPT_UNVERIFIED;
  const uncertainStub = {
    ok: false,
    stage: "journal-uncertain",
    message,
    merged: [],
    conflicted: [],
    noop: [],
    failed: failedList(taskIds, message),
  };
  if (!isObj(r.result)) return { kind: "result", status, result: uncertainStub };
  const failed = r.result.failed;
  if (status === "uncertain" && !(Array.isArray(failed) && failed.length > 0))
    return {
      kind: "result",
      status,
      result: { ...r.result, ok: false, stage: "journal-uncertain", failed: uncertainStub.failed },
    };
  return { kind: "result", status, result: r.result };
}

/** The round request of a goal state's pending batch (the goal context cut for the host). */
export function requestFromState(g: GoalState): Obj | null {
  const b = g.parallelBatch;
  if (!b || b.status !== "pending-host" || !b.requestedAt || !b.tasks?.length || !b.taskIds?.length)
    return null;
  const request: Obj = {
    goalId: g.id,
    requestedAt: b.requestedAt,
    tasks: b.tasks,
    taskIds: b.taskIds,
    waves: b.waves ?? [],
    validators: g.validators ?? [],
    goalContext: {
      objective: g.objective.slice(0, 1800),
      criteria: (g.criteria ?? "").slice(0, 1600),
      checkpoint: (g.checkpoint ?? "").slice(0, 900),
      evidence: (g.evidence ?? []).slice(-4).map((e) => e.slice(0, 250)),
    },
    builderMode: g.builder?.enabled === true,
  };
  if (g.builder?.resume && Object.keys(g.builder.resume).length > 0)
    request.builderResume = g.builder.resume;
  if (g.cwd !== undefined) request.cwd = g.cwd;
  return request;
}

export class BuilderLink {
  // Written here alone; the card reads `state`.
  private readonly store: Store<BuilderState> = createStore<BuilderState>({ message: "" });
  private readonly running = new Map<string, { goalId: string; requestedAt: number }>();
  private readonly reconciling = new Set<string>();

  constructor(private readonly deps: BuilderDeps) {}

  get state(): ReadonlyStore<BuilderState> {
    return this.store;
  }

  private show(message: string): void {
    this.store.set({ message });
  }

  /** A goal state of runtime `origin`: a pending round runs, a round cut off is reconciled. */
  onGoalState(g: GoalState, origin: NoticeOrigin): void {
    const b = g.parallelBatch;
    if (b?.status === "done" && b.recoveryRequired && b.requestedAt) {
      void this.reconcile(g.id, b.requestedAt, b.taskIds ?? [], origin);
      return;
    }
    const request = requestFromState(g);
    if (!request) return;
    if (!this.deps.desktop) this.show(T.ROUND_COMPANION);
    else void this.runRound(request, origin);
  }

  /** A notice text of runtime `origin` that begins with a Builder prefix; false for any other text. */
  onNotice(text: string, origin: NoticeOrigin): boolean {
    if (text.startsWith(REQUEST_NOTICE)) {
      if (!this.deps.desktop) {
        this.show(T.ROUND_COMPANION);
        return true;
      }
      let request: unknown;
      try {
        request = JSON.parse(text.slice(REQUEST_NOTICE.length));
      } catch {
        request = null;
      }
      if (isObj(request)) void this.runRound(request, origin);
      return true;
    }
    if (text.startsWith(CANCEL_NOTICE)) {
      if (this.deps.desktop) void this.cancelFrom(text.slice(CANCEL_NOTICE.length));
      return true;
    }
    return false;
  }

  private async cancelFrom(json: string): Promise<void> {
    let notice: unknown;
    try {
      notice = JSON.parse(json);
    } catch {
      notice = null;
    }
    if (!isObj(notice) || typeof notice.goalId !== "string" || !notice.goalId) {
      this.show(T.CANCEL_UNREADABLE);
      return;
    }
    const goalId = notice.goalId;
    const at = notice.requestedAt;
    const rounds =
      typeof at === "number" && at > 0
        ? [at]
        : [...this.running.values()].filter((r) => r.goalId === goalId).map((r) => r.requestedAt);
    this.show(T.CANCEL_REQUESTED);
    for (const requestedAt of rounds) {
      try {
        await this.deps.cancel(goalId, requestedAt);
      } catch (err) {
        this.show(T.CANCEL_FAILED + errorText(err));
      }
    }
  }

  /** Runs one round and hands its outcome to the runtime that asked; never twice per key. */
  async runRound(notice: Obj, origin: NoticeOrigin): Promise<void> {
    const goalId = typeof notice.goalId === "string" ? notice.goalId : "";
    const requestedAt = typeof notice.requestedAt === "number" ? notice.requestedAt : 0;
    const key = `${goalId}:${requestedAt}`;
    if (!goalId || requestedAt <= 0 || this.running.has(key)) return;
    this.running.set(key, { goalId, requestedAt });
    try {
      const taskIds = Array.isArray(notice.taskIds)
        ? notice.taskIds.filter((id): id is string => typeof id === "string")
        : [];
      const folder = withoutTrailingSeparators(origin.cwd);
      let result: unknown;
      // The round always runs in the asking session's project, whatever the notice names.
      if (typeof notice.cwd === "string" && withoutTrailingSeparators(notice.cwd) !== folder) {
        result = nativeHostFailure(taskIds, T.ROUND_FOREIGN_FOLDER);
      } else {
        this.show(T.ROUND_RUNNING);
        try {
          // The notice's members as the extension wrote them; the host checks the request.
          const request = { ...notice, cwd: folder, binary: origin.binary.trim() };
          result = await this.deps.run(request as BuilderBatchRequest);
        } catch (err) {
          result = nativeHostFailure(taskIds, errorText(err));
        }
      }
      const read = readBatchResult(result);
      if (read?.stage === "in-progress") {
        this.show(T.ROUND_ELSEWHERE);
        return;
      }
      if (read?.cancelled === true || read?.stage === "aborted") {
        this.show(T.ROUND_INTERRUPTED);
        return;
      }
      try {
        await this.deps.sendPrompt(
          origin.generation,
          parallelResultPrompt(goalId, requestedAt, result),
        );
        this.show(read?.ok ? T.ROUND_DONE : T.ROUND_STOPPED);
      } catch (err) {
        this.show(T.ROUND_NOT_RECORDED + errorText(err));
      }
    } finally {
      this.running.delete(key);
    }
  }

  /** Settles a round cut off by a restart from the back end's receipt; never runs it again. */
  async reconcile(
    goalId: string,
    requestedAt: number,
    taskIds: string[],
    origin: NoticeOrigin,
  ): Promise<void> {
    const key = `${goalId}:${requestedAt}`;
    if (!goalId || requestedAt <= 0 || this.reconciling.has(key)) return;
    this.reconciling.add(key);
    try {
      let outcome: ReceiptOutcome = { kind: "wait" };
      for (let i = 0; i < RECEIPT_TRIES; i += 1) {
        outcome = receiptOutcome(await this.deps.receipt(goalId, requestedAt), taskIds);
        if (outcome.kind !== "wait") break;
        this.show(T.RECONCILE_WAITING);
        if (i < RECEIPT_TRIES - 1) await this.deps.sleep(RECEIPT_WAIT_MS);
      }
      if (outcome.kind === "wait") {
        this.show(T.RECONCILE_STILL_ACTIVE);
        return;
      }
      if (outcome.kind === "invalid") {
        this.show(T.RECEIPT_INVALID);
        return;
      }
      const { status, result } = outcome;
      await this.deps.sendPrompt(
        origin.generation,
        parallelResultPrompt(goalId, requestedAt, result),
      );
      this.show(
        status === "missing"
          ? T.RECONCILED_MISSING
          : status === "uncertain"
            ? T.RECONCILED_UNCERTAIN
            : result.cancelled === true || result.stage === "aborted"
              ? T.RECONCILED_CANCELLED
              : T.RECONCILED_COMPLETE,
      );
    } catch (err) {
      this.show(T.RECONCILE_FAILED + errorText(err));
    } finally {
      this.reconciling.delete(key);
    }
  }
}
