// @ts-check
// The goal across the agent's turns: recovery when a session opens or forks, the decision at the
// end of each turn, the budget of the agent's own delegation tool and the progress tool.
import {
  MAX_CONTINUATIONS,
  MAX_EVIDENCE_ITEMS,
  branchOf,
  cleanText,
  delegationBudget,
  failureClassFingerprint,
  isGoalTimeExpired,
  isObject,
  nonNegative,
  readLatestGoal,
} from "./goalRecord.mjs";
import { answer, notify, persist, rebuildLedger, syncGoal } from "./goalSession.mjs";
import { cancelledParallelBatchState, combinedValidationStatus } from "./goalRounds.mjs";
import { cancelPendingParallelBatch } from "./goalBatches.mjs";
import { reportStatus } from "./goalValidationRun.mjs";
import { makeContinuationPrompt } from "./goalPrompts.mjs";

/**
 * @typedef {import("./goalRecord.mjs").GoalStatus} GoalStatus
 * @typedef {import("./goalRecord.mjs").Ctx} Ctx
 * @typedef {import("./goalSession.mjs").GoalSession} GoalSession
 */

const NO_ACTIVE_GOAL_TOOL = "Não existe objetivo ativo nesta sessão; não alterei estado.";
const PROGRESS_ANSWER = "Checkpoint do objetivo persistido na sessão Ruvo.";

const BATCH_PENDING_PROGRESS =
  "O Roruvo ainda está executando o lote paralelo. Não marque o objetivo como bloqueado nem concluído antes do resultado do lote; registre apenas checkpoints intermediários ou aguarde o retorno.";

/**
 * A session opened, resumed, reconnected or forked: an active goal is paused and a running
 * validation recorded as failed, then the state is reported.
 * @param {GoalSession} session @param {Ctx} ctx @param {"start" | "branch"} kind
 */
export function recover(session, ctx, kind) {
  session.goal = readLatestGoal(branchOf(ctx));
  rebuildLedger(session, session.goal);
  if (session.goal?.status === "active") {
    cancelPendingParallelBatch(ctx, session.goal);
    persist(session, ctx, {
      ...cancelledParallelBatchState(session.goal, { retry: true, recoveryRequired: true }),
      status: "paused",
      pauseReason:
        kind === "start"
          ? "Retomada pendente de reconciliação após reconexão. Revise o checkpoint e pressione Continuar."
          : "Objetivo pausado ao abrir um fork. Revise o checkpoint antes de continuar.",
    });
  } else if (session.goal?.status === "validation-running") {
    persist(session, ctx, {
      ...session.goal,
      status: "validation-failed",
      validation: {
        ...session.goal.validation,
        status: "failed",
        finishedAt: Date.now(),
        error:
          kind === "start"
            ? "A sessão foi encerrada durante a validação; confira o resultado parcial e execute novamente."
            : "A sessão foi alterada durante a validação; confira o resultado parcial e execute novamente.",
      },
      pauseReason:
        kind === "start"
          ? "A validação foi interrompida por encerramento da sessão."
          : "A validação foi interrompida por troca de sessão.",
    });
  }
  reportStatus(session, ctx);
}

/**
 * The end of a turn of an active goal: stop, block or ask the agent for another turn.
 * @param {GoalSession} session @param {{ signal?: AbortSignal, last_assistant_message?: { errorMessage?: unknown } }} event
 * @param {Ctx} ctx
 */
export function continueGoal(session, event, ctx) {
  const current = syncGoal(session, ctx);
  if (current?.status !== "active") return undefined;
  if (event?.signal?.aborted) {
    cancelPendingParallelBatch(ctx, current);
    persist(session, ctx, {
      ...cancelledParallelBatchState(current, { retry: true, recoveryRequired: false }),
      status: "paused",
      pauseReason: "Execução interrompida pelo usuário. Revise o checkpoint antes de continuar.",
    });
    return undefined;
  }
  if (isGoalTimeExpired(current, Date.now())) {
    cancelPendingParallelBatch(ctx, current);
    persist(session, ctx, {
      ...cancelledParallelBatchState(current, { retry: false, recoveryRequired: false }),
      status: "budget-limited",
      pauseReason: "Limite de tempo ativo atingido; revise o checkpoint antes de retomar.",
    });
    return undefined;
  }
  if (ctx.hasPendingMessages()) return undefined;

  /** @type {Record<string, unknown>} */
  let next;
  const errorMessage = event?.last_assistant_message?.errorMessage;
  if (typeof errorMessage === "string" && errorMessage !== "") {
    const failureClass = failureClassFingerprint(errorMessage);
    const previous = current.repeatedFailureCount;
    const count =
      failureClass === current.lastErrorFingerprint
        ? (typeof previous === "number" && Number.isFinite(previous) ? previous : 1) + 1
        : 1;
    next = {
      ...current,
      repeatedFailureCount: count,
      stagnantContinuations: count,
      lastErrorFingerprint: failureClass,
    };
    if (count >= 3) {
      persist(session, ctx, {
        ...next,
        status: "blocked",
        pauseReason: "A mesma classe de erro se repetiu por três ciclos consecutivos.",
      });
      return undefined;
    }
  } else if (current.progressRevision === current.consumedProgressRevision) {
    const stagnant = nonNegative(current.stagnantContinuations) + 1;
    next = {
      ...current,
      stagnantContinuations: stagnant,
      repeatedFailureCount: 0,
      lastErrorFingerprint: undefined,
    };
    if (stagnant >= 3) {
      persist(session, ctx, {
        ...next,
        status: "blocked",
        pauseReason: "Três continuações sem checkpoint de progresso.",
      });
      return undefined;
    }
  } else {
    next = {
      ...current,
      consumedProgressRevision: current.progressRevision,
      stagnantContinuations: 0,
      repeatedFailureCount: 0,
      lastErrorFingerprint: undefined,
    };
  }
  const continuations = nonNegative(current.continuations);
  if (continuations >= Math.min(nonNegative(current.maxContinuations), MAX_CONTINUATIONS)) {
    persist(session, ctx, {
      ...next,
      status: "budget-limited",
      pauseReason: "Limite de continuações automáticas atingido.",
    });
    return undefined;
  }
  const record = persist(session, ctx, { ...next, continuations: continuations + 1 });
  return { continue: true, additionalContext: makeContinuationPrompt(record) };
}

/**
 * The agent's own delegation tool `task`, held to the goal's budget of delegated tasks.
 * @param {GoalSession} session @param {{ toolName?: unknown, input?: unknown }} event @param {Ctx} ctx
 */
export function limitDelegation(session, event, ctx) {
  if (event?.toolName !== "task") return undefined;
  const current = syncGoal(session, ctx);
  if (current?.status !== "active") return undefined;
  const tasks = isObject(event.input) ? event.input.tasks : undefined;
  const requested = Array.isArray(tasks) ? Math.max(1, tasks.length) : 1;
  const budget = delegationBudget(current);
  const used = nonNegative(current.delegationsUsed);
  const remaining = Math.max(0, budget - used);
  if (requested > remaining) {
    const reason = `Este objetivo permite no máximo ${budget} tarefa(s) delegada(s); o orçamento restante é ${remaining}. Continue sem criar mais subagentes.`;
    notify(ctx, reason, "warning");
    return { block: true, reason };
  }
  persist(session, ctx, { ...current, maxDelegations: budget, delegationsUsed: used + requested });
  return undefined;
}

/**
 * @param {GoalSession} session @param {{ status: "progress" | "complete" | "blocked", summary: string, evidence?: string[] }} params
 * @param {Ctx} ctx
 */
export function recordProgress(session, params, ctx) {
  const current = syncGoal(session, ctx);
  if (current?.parallelBatch?.status === "pending-host" && params.status !== "progress")
    return answer(BATCH_PENDING_PROGRESS, true);
  const whilePaused = current?.status === "paused" && params.status === "progress";
  if (!current || (current.status !== "active" && !whilePaused))
    return answer(NO_ACTIVE_GOAL_TOOL, true);
  if (isGoalTimeExpired(current, Date.now())) {
    persist(session, ctx, {
      ...current,
      status: "budget-limited",
      pauseReason: "Limite de tempo ativo atingido; valide o checkpoint antes de continuar.",
    });
    return answer(
      "Limite de tempo ativo atingido. O objetivo foi pausado; não aceitei novo progresso.",
      true,
    );
  }
  const evidence = (Array.isArray(params.evidence) ? params.evidence : [])
    .map((item) => cleanText(item, 500))
    .filter((item) => item !== "")
    .slice(0, MAX_EVIDENCE_ITEMS);
  const builder = current.builder?.enabled ? current.builder : null;
  if (builder && params.status === "complete") {
    if (builder.lastGate !== "review-passed")
      return answer(
        `O Builder ainda não tem aprovação independente explícita (gate atual: ${builder.lastGate || "pendente"}). Aguarde ou corrija a revisão antes de concluir.`,
        true,
      );
    if (evidence.length === 0)
      return answer(
        "A conclusão do Builder exige evidências concretas relacionadas aos critérios de aceite.",
        true,
      );
    const validated = Array.isArray(current.validators) && current.validators.length > 0;
    if (validated && combinedValidationStatus(current.parallelBatch?.result) === "failed")
      return answer(
        "A validação pós-integração mais recente falhou. Corrija os resultados e rode um novo lote antes de concluir o Builder.",
        true,
      );
  }
  /** @type {GoalStatus} */
  const status = whilePaused
    ? "paused"
    : params.status === "complete"
      ? "complete-pending-validation"
      : params.status === "blocked"
        ? "blocked"
        : "active";
  persist(session, ctx, {
    ...current,
    status,
    checkpoint: cleanText(params.summary, 2000),
    evidence,
    progressRevision: nonNegative(current.progressRevision) + 1,
    stagnantContinuations: 0,
    pauseReason: whilePaused
      ? current.pauseReason
      : status === "blocked"
        ? cleanText(params.summary, 500)
        : undefined,
  });
  if (whilePaused)
    return answer(
      "Checkpoint verificável salvo; o objetivo continua pausado e não haverá continuação automática.",
    );
  if (status === "complete-pending-validation")
    return answer(
      "Conclusão declarada pelo modelo e pendente de validação independente no Roruvo.",
    );
  if (status === "blocked")
    return answer("Objetivo pausado como bloqueado; nenhuma continuação automática será agendada.");
  return answer(PROGRESS_ANSWER);
}
