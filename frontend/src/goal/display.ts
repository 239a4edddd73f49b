// What the card shows of a goal state: its label, its controls, the journey
// strip, the summary line and each batch task's line. Pure.
import { ROLES } from "./roles";
import type { BatchResult, GoalState, GoalStatus, RoleId, WorkerReport } from "./state";
import * as T from "./texts";

export type GoalAction =
  "pause" | "resume" | "stop" | "validate" | "stop-validation" | "confirm-manual" | "new";

export interface GoalControl {
  action: GoalAction;
  label: string;
}

export const statusLine = (status: GoalStatus) => T.goalStatusLine(T.STATUS_LABELS[status]);

const hasValidators = (g: GoalState) => (g.validators?.length ?? 0) > 0;

/** The card's controls for the goal's status. */
export function goalControls(g: GoalState): GoalControl[] {
  const stop = { action: "stop", label: T.STOP } as const;
  const fresh = { action: "new", label: T.NEW_GOAL } as const;
  switch (g.status) {
    case "active":
      return [{ action: "pause", label: T.PAUSE }, stop];
    case "paused":
      return [{ action: "resume", label: T.CONTINUE }, stop];
    case "blocked":
    case "budget-limited":
      return [stop, fresh];
    case "complete-pending-validation":
      return [
        hasValidators(g)
          ? { action: "validate", label: T.VALIDATE }
          : { action: "confirm-manual", label: T.CONFIRM_MANUAL },
        fresh,
      ];
    case "validation-running":
      return [{ action: "stop-validation", label: T.STOP_VALIDATION }];
    case "validation-failed":
    case "validation-stale":
    case "validated":
      return hasValidators(g)
        ? [
            {
              action: "validate",
              label: g.status === "validation-stale" ? T.REVALIDATE : T.VALIDATE_AGAIN,
            },
            fresh,
          ]
        : [fresh];
    default:
      return [fresh];
  }
}

export type StepState = "done" | "current" | "todo" | "fault";
export interface JourneyStep {
  label: string;
  detail: string;
  state: StepState;
}

/** The four steps: goal, execution, validation, ready. */
export function journey(g: GoalState): JourneyStep[] {
  const s = g.status;
  const runFault = s === "blocked" || s === "budget-limited" || s === "stopped";
  const running = s === "active" || s === "paused";
  const validating = s.startsWith("validation") || s === "complete-pending-validation";
  // The step the goal is on reads its status; the others their outcome.
  const runDetail =
    s === "blocked"
      ? T.STEP_RUN_BLOCKED
      : s === "budget-limited"
        ? T.STEP_RUN_LIMIT
        : s === "stopped"
          ? T.STEP_RUN_STOPPED
          : running
            ? T.STATUS_LABELS[s]
            : T.STEP_RUN_DONE;
  const ready = s === "validated" || s === "manual-confirmed";
  return [
    { label: T.STEP_GOAL, detail: T.STEP_GOAL_DONE, state: "done" },
    {
      label: T.STEP_RUN,
      detail: runDetail,
      state: runFault ? "fault" : running ? "current" : "done",
    },
    {
      label: T.STEP_VALIDATION,
      detail: validating
        ? T.STATUS_LABELS[s]
        : ready
          ? T.STEP_VALIDATION_DONE
          : T.STEP_VALIDATION_TODO,
      state:
        s === "validation-failed" || s === "validation-stale"
          ? "fault"
          : validating
            ? "current"
            : ready
              ? "done"
              : "todo",
    },
    {
      label: T.STEP_READY,
      detail:
        s === "validated"
          ? T.READY_VERIFIED
          : s === "manual-confirmed"
            ? T.READY_MANUAL
            : T.READY_AFTER,
      state: ready ? "done" : "todo",
    },
  ];
}

/** The pending action in one line; null when nothing waits for the user. */
export function summaryLine(g: GoalState): string | null {
  switch (g.status) {
    case "paused":
      return T.SUMMARY.paused;
    case "blocked":
      return T.SUMMARY.blocked;
    case "budget-limited":
      return T.SUMMARY.limit;
    case "complete-pending-validation":
      return hasValidators(g) ? T.SUMMARY.declaredValidate : T.SUMMARY.declaredConfirm;
    case "validation-running":
      return T.SUMMARY.validating;
    case "validation-failed":
      return T.SUMMARY.failed;
    case "validation-stale":
      return T.SUMMARY.stale;
    case "stopped":
      return T.SUMMARY.fault;
    default:
      return null;
  }
}

/**
 * The goal's pause reason as a hint; null when there is none or when the
 * Builder link's message already shows the same text (a reconciled round
 * pauses the goal with the round's own message).
 */
export function pauseHint(g: GoalState, builderMessage: string): string | null {
  const reason = g.pauseReason?.trim() ?? "";
  return reason && reason !== builderMessage.trim() ? reason : null;
}

export interface TaskLine {
  id: string;
  role: string;
  state: string;
  reason: string;
  verdict: "PASS" | "CHANGES" | "BLOCKED" | null;
  usage: string;
}

const int = new Intl.NumberFormat("pt-BR");
const usd = new Intl.NumberFormat("pt-BR", { minimumFractionDigits: 5, maximumFractionDigits: 5 });
const VERDICT = /RESULTADO_BUILDER:\s*(PASS|CHANGES|BLOCKED)\b/;

/** "<n> tokens" or "<in> entrada · <out> saída", and the reported cost. */
export function usageText(w: WorkerReport | undefined): string {
  const u = w?.usage;
  if (!u) return T.USAGE_UNKNOWN;
  const parts: string[] = [];
  if (u.totalTokens !== undefined) parts.push(`${int.format(u.totalTokens)} tokens`);
  else if (u.inputTokens !== undefined || u.outputTokens !== undefined)
    parts.push(
      `${int.format(u.inputTokens ?? 0)} entrada · ${int.format(u.outputTokens ?? 0)} saída`,
    );
  if (u.costUsd !== undefined) parts.push(`US$ ${usd.format(u.costUsd)} reportados`);
  return parts.length ? parts.join(" · ") : T.USAGE_UNKNOWN;
}

export const reviewVerdict = (w: WorkerReport | undefined): TaskLine["verdict"] =>
  w?.reviewVerdict ?? ((w?.assistantReply?.match(VERDICT)?.[1] as TaskLine["verdict"]) || null);

/** One line per task of the batch, in the batch's order. */
export function taskLines(g: GoalState): TaskLine[] {
  const batch = g.parallelBatch;
  if (!batch?.tasks) return [];
  const result: BatchResult | undefined = batch.result;
  const find = (list: { taskId: string; reason: string }[] | undefined, id: string) =>
    list?.find((e) => e.taskId === id);
  return batch.tasks.map((task) => {
    const worker = result?.workers?.find((w) => w.taskId === task.id);
    let state: string = batch.status === "pending-host" ? T.TASK_RUNNING : T.TASK_WAITING;
    let reason = "";
    const pick = (label: string, entry: { reason: string } | undefined) => {
      if (!entry) return false;
      state = label;
      reason = entry.reason;
      return true;
    };
    if (result) {
      const skipped = result.skipped?.find((e) => e.taskId === task.id);
      if (
        !pick(T.TASK_MERGED, find(result.merged, task.id)) &&
        !pick(T.TASK_CONFLICT, find(result.conflicted, task.id)) &&
        !pick(T.TASK_FAILED, find(result.failed, task.id)) &&
        !pick(T.TASK_NOOP, find(result.noop, task.id)) &&
        skipped
      ) {
        state = T.TASK_SKIPPED;
        reason = skipped.reason || (skipped.blockedBy ? T.taskBlockedBy(skipped.blockedBy) : "");
      }
    }
    // A task whose worker succeeded with nothing to merge (a reviewer) has nothing left to wait for.
    if (result && state === T.TASK_WAITING && worker?.succeeded === true) state = T.TASK_NOOP;
    const role = task.role && task.role in ROLES ? ROLES[task.role as RoleId].label : "";
    return {
      id: task.id,
      role,
      state,
      reason,
      verdict: reviewVerdict(worker),
      usage: usageText(worker),
    };
  });
}

/** The token records of a round's workers: "factory:<requestedAt>:<taskId>", one per worker with a model and usage. */
export function workerTokenRecords(g: GoalState, sessionId: string) {
  const b = g.parallelBatch;
  if (!b?.requestedAt || !b.result?.workers) return [];
  return b.result.workers.flatMap((w) => {
    const slash = w.model?.indexOf("/") ?? -1;
    if (!w.model || slash <= 0 || slash === w.model.length - 1 || !w.usage) return [];
    const u = w.usage;
    return [
      {
        id: `factory:${b.requestedAt}:${w.taskId}`,
        createdAt: b.requestedAt,
        sessionId,
        provider: w.model.slice(0, slash),
        modelId: w.model.slice(slash + 1),
        source: "factory-worker" as const,
        usage: {
          inputTokens: u.inputTokens ?? null,
          outputTokens: u.outputTokens ?? null,
          totalTokens: u.totalTokens ?? null,
          costUsd: u.costUsd ?? null,
        },
      },
    ];
  });
}
