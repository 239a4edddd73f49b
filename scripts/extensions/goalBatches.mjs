// @ts-check
// The goal's batches of workers: recording a batch and asking the front end for its run, its
// cancellation, the result that comes back, and the model's own batch tool.
import {
  MAX_BUILDER_TASKS_PER_GOAL,
  MAX_PARALLEL_TASKS,
  PARALLEL_CANCEL_EVENT,
  PARALLEL_REQUEST_EVENT,
  cleanList,
  cleanText,
  isGoalTimeExpired,
  isObject,
  listOf,
  nonNegative,
  sentence,
} from "./goalRecord.mjs";
import { DIGITS, optionValue, textOption } from "./goalOptions.mjs";
import { answer, notify, persist, refuse, syncGoal } from "./goalSession.mjs";
import {
  chainBuilderDependencies,
  isKnownRole,
  isReviewRole,
  participantOf,
  planParallelTaskWorktrees,
  planRefusal,
  roleFields,
} from "./goalPlanning.mjs";
import {
  builderCorrectionCheckpoint,
  builderGateForResult,
  cancelledParallelBatchState,
  combinedValidationStatus,
  outcomeText,
  parallelRequest,
  validationSummary,
} from "./goalRounds.mjs";
import { makeContinuationPrompt } from "./goalPrompts.mjs";

/**
 * @typedef {import("./goalRecord.mjs").GoalRecord} GoalRecord
 * @typedef {import("./goalRecord.mjs").BatchRecord} BatchRecord
 * @typedef {import("./goalRecord.mjs").Ctx} Ctx
 * @typedef {import("./goalSession.mjs").GoalSession} GoalSession
 */

const RECONCILED_INTERRUPTED_ROUND =
  "A rodada interrompida foi reconciliada; o objetivo continua pausado para retomada manual.";
const RECONCILED_ROUND_RESULT =
  "O resultado persistido da rodada foi reconciliado; o objetivo continua pausado para revisão antes de continuar.";

/** Sends the cancel notice of a pending batch; answers whether one was pending. @param {Ctx} ctx @param {GoalRecord | null} record */
export function cancelPendingParallelBatch(ctx, record) {
  const batch = record?.parallelBatch;
  if (!record || batch?.status !== "pending-host") return false;
  notify(
    ctx,
    PARALLEL_CANCEL_EVENT + JSON.stringify({ goalId: record.id, requestedAt: batch.requestedAt }),
  );
  return true;
}

/**
 * Plans and records a batch of the active goal and asks the front end for its run.
 * @param {GoalSession} session @param {Ctx} ctx @param {Record<string, unknown>[]} given
 * @returns {{ ok: true, message: string, taskIds: string[] } | { ok: false, message: string }}
 */
export function startParallelBatch(session, ctx, given) {
  const current = session.goal;
  if (current?.status !== "active")
    return { ok: false, message: "Só é possível iniciar workers com um objetivo ativo." };
  if (isGoalTimeExpired(current, Date.now())) {
    const reason = "Limite de tempo ativo atingido antes de iniciar a factory.";
    persist(session, ctx, { ...current, status: "budget-limited", pauseReason: reason });
    return { ok: false, message: reason };
  }
  if (current.parallelBatch?.status === "pending-host")
    return { ok: false, message: "Já existe um lote da factory aguardando resultado." };
  const builder = current.builder?.enabled ? current.builder : null;
  if (builder && nonNegative(builder.roundsUsed) >= builder.maxRounds)
    return {
      ok: false,
      message:
        "O Builder atingiu o limite de rodadas configurado; retome o objetivo com uma decisão humana ou inicie outro Builder.",
    };
  /** @type {Record<string, unknown>[]} */
  let tasks = given.map((task) => {
    /** @type {Record<string, unknown>} */
    const next = { ...task, ...roleFields(task.role) };
    if (!isKnownRole(task.role)) delete next.role;
    return next;
  });
  if (builder) {
    const roster =
      Array.isArray(builder.roster) && builder.roster.length > 0
        ? builder.roster
        : (current.parallelBatch?.tasks ?? []).map(participantOf);
    const complete =
      roster.length === tasks.length &&
      roster.every(
        (p) =>
          isObject(p) &&
          cleanText(p.id, 64) !== "" &&
          isKnownRole(p.role) &&
          cleanText(p.model, 240) !== "",
      );
    if (!complete)
      return {
        ok: false,
        message:
          "O roster persistido do Builder está incompleto. Configure uma nova equipe para continuar com modelos e papéis definidos.",
      };
    tasks = tasks.map((task, index) => {
      const p = roster[index];
      /** @type {Record<string, unknown>} */
      const next = {
        ...task,
        id: p.id,
        role: p.role,
        model: p.model,
        thinking: p.thinking || "auto",
        ...roleFields(p.role),
      };
      if (Array.isArray(p.scope) && p.scope.length > 0) next.files = p.scope;
      return next;
    });
    tasks = chainBuilderDependencies(tasks);
    const writes = tasks.some((task) => task.outputMode !== "analysis");
    if (!writes || !tasks.some((task) => isReviewRole(task.role)))
      return {
        ok: false,
        message:
          "Cada rodada do Builder precisa de ao menos um implementador e um revisor/QA independente.",
      };
  }
  const plan = planParallelTaskWorktrees(current, tasks);
  if (plan.reason !== "repo-unknown" || !plan.normalizedTasks || !plan.taskIds || !plan.waves)
    return { ok: false, message: planRefusal(plan) };
  const requestedAt = Date.now();
  /** @type {BatchRecord} */
  const batch = {
    status: "pending-host",
    requestedAt,
    tasks: plan.normalizedTasks,
    taskIds: plan.taskIds,
    waves: plan.waves,
    builderRound: builder ? nonNegative(builder.roundsUsed) + 1 : undefined,
  };
  const record = persist(session, ctx, {
    ...current,
    parallelTasksUsed: nonNegative(current.parallelTasksUsed) + tasks.length,
    builder: builder
      ? { ...builder, roundsUsed: nonNegative(builder.roundsUsed) + 1, lastGate: "pending" }
      : current.builder,
    parallelBatch: batch,
  });
  notify(ctx, PARALLEL_REQUEST_EVENT + JSON.stringify(parallelRequest(record, batch)));
  return {
    ok: true,
    taskIds: plan.taskIds,
    message: `Factory iniciada para ${tasks.length} workers. O host do Velmo executará os modelos escolhidos em worktrees isolados e registrará o resultado no objetivo.`,
  };
}

/** @param {GoalSession} session @param {Ctx} ctx @param {string} rest */
export function commandParallelStart(session, ctx, rest) {
  if (session.goal?.status !== "active")
    return refuse(session, ctx, "Só é possível pedir workers paralelos com um objetivo ativo.");
  if (session.goal.parallelBatch?.status === "pending-host")
    return notify(
      ctx,
      "Já existe um lote paralelo aguardando o Roruvo; aguarde o resultado antes de pedir outro.",
      "warning",
    );
  let tasks;
  try {
    tasks = JSON.parse(textOption(rest, "tasks64") ?? "");
  } catch {
    tasks = null;
  }
  const valid =
    Array.isArray(tasks) &&
    tasks.length > 0 &&
    tasks.every(
      (task) => isObject(task) && typeof task.id === "string" && typeof task.objective === "string",
    );
  if (!valid)
    return notify(
      ctx,
      "Uso: /roruvo-goal parallel start --tasks64=<base64 de [{id,objective,scope?,dependsOn?}]>",
      "warning",
    );
  const started = startParallelBatch(session, ctx, tasks);
  if (!started.ok) notify(ctx, started.message, "warning");
}

/** @param {GoalSession} session @param {Ctx} ctx @param {string} rest */
export function commandParallelResult(session, ctx, rest) {
  const current = session.goal;
  const batch = current?.parallelBatch;
  const reconciling = batch?.status === "done" && batch.recoveryRequired === true;
  if (!current || !batch || (batch.status !== "pending-host" && !reconciling))
    return notify(ctx, "Não há lote paralelo pendente para receber resultado.", "warning");
  const goalId = optionValue(rest, "goalId", "[A-Za-z0-9_-]+");
  const requestedAt = optionValue(rest, "requestedAt", DIGITS);
  if (
    (goalId !== null || requestedAt !== null || reconciling) &&
    (goalId !== current.id || requestedAt !== String(batch.requestedAt))
  )
    return notify(
      ctx,
      "O resultado não corresponde à rodada do Builder que está sendo reconciliada; ele foi ignorado.",
      "warning",
    );
  let result;
  try {
    result = JSON.parse(textOption(rest, "result64") ?? "");
  } catch {
    result = null;
  }
  if (!isObject(result))
    return notify(ctx, "Resultado de paralelismo malformado; ignorado.", "warning");

  /** @type {GoalRecord} */
  let record = current;
  if (reconciling) {
    record = { ...record, parallelBatch: { ...batch, recoveryRequired: false } };
    // The pause reason said the round was awaiting reconciliation; it no longer is.
    if (record.status === "paused")
      record.pauseReason =
        result.cancelled === true || result.stage === "aborted"
          ? RECONCILED_INTERRUPTED_ROUND
          : RECONCILED_ROUND_RESULT;
    const builder = record.builder;
    if (result.ok === true && builder?.enabled && typeof batch.builderRound === "number")
      record.builder = {
        ...builder,
        roundsUsed: Math.max(nonNegative(builder.roundsUsed), batch.builderRound),
        lastGate: "pending",
      };
  }
  if (result.cancelled === true || result.stage === "aborted") {
    if (!reconciling)
      record = cancelledParallelBatchState(record, {
        retry: record.status === "paused",
        recoveryRequired: false,
        result,
      });
    else record = { ...record, parallelBatch: { ...batch, recoveryRequired: false, result } };
    persist(session, ctx, record);
    return notify(ctx, "Workers interrompidos. Nenhuma alteração parcial foi integrada.");
  }
  return result.ok === true
    ? applySuccessfulResult(session, ctx, record, result)
    : applyUnsuccessfulResult(session, ctx, record, result);
}

/** @param {GoalSession} session @param {Ctx} ctx @param {GoalRecord} record @param {Record<string, unknown>} result */
export function applySuccessfulResult(session, ctx, record, result) {
  const batch = /** @type {BatchRecord} */ (record.parallelBatch);
  const summary = listOf(result.merged)
    .map((entry) => (isObject(entry) ? entry.taskId : entry))
    .filter((id) => typeof id === "string")
    .join(", ");
  const builder = record.builder?.enabled ? record.builder : null;
  const gate = builder ? builderGateForResult(batch.tasks, result) : undefined;
  const mustStop =
    builder !== null &&
    (gate === "blocked" ||
      gate === "missing-review-verdict" ||
      (gate !== "review-passed" && nonNegative(builder.roundsUsed) >= builder.maxRounds));
  /** @type {Record<string, unknown>} */
  const next = {
    ...record,
    parallelBatch: { ...batch, status: "done", recoveryRequired: false, result },
  };
  if (builder)
    next.builder = {
      ...builder,
      lastGate: gate,
      targetBaseCommit:
        typeof result.targetBaseCommit === "string"
          ? result.targetBaseCommit
          : builder.targetBaseCommit,
      resume: null,
    };
  if (mustStop) {
    next.status = "blocked";
    next.pauseReason =
      gate === "missing-review-verdict"
        ? "A revisão não apresentou um veredito explícito. Confira o parecer e retome o objetivo."
        : gate === "blocked"
          ? "Um revisor marcou a entrega como bloqueada. Confira o parecer e retome após resolver o impedimento."
          : "Limite de rodadas do Builder atingido com alterações solicitadas. Revise os achados e retome o objetivo.";
  }
  const saved = persist(session, ctx, next);
  const validation = validationSummary(result);
  if (mustStop) return notify(ctx, String(saved.pauseReason), "warning");
  if (saved.status === "active") {
    session.zu.sendUserMessage(
      builder
        ? `${makeContinuationPrompt(saved)}\n\nResultado da integração: as tarefas de implementação (${summary || "nenhuma alteração listada"}) foram integradas. ${validation}`
        : `Resultado do lote paralelo: todas as tarefas (${summary}) foram integradas com sucesso ao workspace atual. ${validation} Chame ruvo_roruvo_goal_progress quando apropriado.`,
    );
    return undefined;
  }
  notify(
    ctx,
    "Lote integrado; a execução foi pausada/parada antes da continuação. " +
      (combinedValidationStatus(result) === "failed"
        ? "A validação pós-integração não passou; confira os detalhes no painel antes de retomar."
        : "Nenhuma nova instrução foi enviada ao modelo."),
  );
  return undefined;
}

/** @param {GoalSession} session @param {Ctx} ctx @param {GoalRecord} record @param {Record<string, unknown>} result */
export function applyUnsuccessfulResult(session, ctx, record, result) {
  const batch = /** @type {BatchRecord} */ (record.parallelBatch);
  const outcome = outcomeText(result);
  const builder = record.builder?.enabled ? record.builder : null;
  const gate = builder ? builderGateForResult(batch.tasks, result) : undefined;
  const checkpoint =
    gate === "changes-required" ? builderCorrectionCheckpoint(record, batch.tasks, result) : null;
  const roster = Array.isArray(builder?.roster) ? builder.roster : [];
  const fits =
    roster.length <=
    Math.max(0, MAX_BUILDER_TASKS_PER_GOAL - nonNegative(record.parallelTasksUsed));
  const roundsLeft = builder !== null && nonNegative(builder.roundsUsed) < builder.maxRounds;
  const retry =
    builder !== null &&
    record.status === "active" &&
    gate === "changes-required" &&
    checkpoint !== null &&
    roundsLeft &&
    fits;
  let reason;
  if (!retry) {
    if (builder && gate === "changes-required" && checkpoint === null)
      reason =
        "O Builder não pode reaproveitar esta rodada com segurança: falta um candidato/branch limpo ou a base do projeto mudou. Confira os worktrees preservados antes de retomar.";
    else if (builder && !roundsLeft)
      reason =
        "Limite de rodadas do Builder atingido com alterações solicitadas. Revise os achados e retome com uma decisão humana.";
    else if (builder && !fits)
      reason =
        "O orçamento de workers não comporta outra rodada do Builder. Revise os achados e ajuste a equipe/orçamento.";
    else
      reason = `${sentence(`Lote paralelo com resultado parcial: ${outcome}`)} Decisão humana necessária antes de continuar.`;
  }
  /** @type {Record<string, unknown>} */
  const next = {
    ...record,
    status: retry ? "active" : "blocked",
    parallelBatch: { ...batch, status: "done", recoveryRequired: false, result },
    pauseReason: reason,
  };
  if (builder)
    next.builder = checkpoint
      ? {
          ...builder,
          lastGate: gate,
          targetBaseCommit: checkpoint.targetBaseCommit,
          resume: checkpoint,
        }
      : { ...builder, lastGate: gate };
  const saved = persist(session, ctx, next);
  if (!retry)
    return notify(
      ctx,
      sentence(
        `Lote paralelo bloqueado para decisão humana. ${outcome}${reason ? ` · ${reason}` : ""}`,
      ),
      "warning",
    );
  const used = nonNegative(saved.builder?.roundsUsed);
  const limit = saved.builder?.maxRounds ?? 0;
  session.zu.sendUserMessage(
    `${makeContinuationPrompt(saved)}\n\nA revisão independente pediu CHANGES. O candidato ${checkpoint?.candidateCommit} e as branches de recuperação foram preservados. Planeje uma correção focada nos pareceres acima e inicie agora a próxima rodada do Builder com o roster salvo; o host criará as novas worktrees a partir desse SHA e promoverá somente o próximo candidato aprovado. Rodada ${used}/${limit} concluída; limite de workers respeitado.`,
  );
  notify(
    ctx,
    `A revisão pediu ajustes. O Builder vai solicitar automaticamente a rodada ${used + 1}/${limit} sobre o candidato preservado.`,
  );
  return undefined;
}

/** @param {GoalSession} session @param {{ tasks: Record<string, unknown>[] }} params @param {Ctx} ctx */
export function startParallelTasks(session, params, ctx) {
  syncGoal(session, ctx);
  const given = Array.isArray(params?.tasks) ? params.tasks : [];
  const tasks = given.map((task) => {
    /** @type {Record<string, unknown>} */
    const next = {
      ...task,
      id: cleanText(task.id, 64),
      objective: cleanText(task.objective, 2000),
      scope: cleanList(task.scope, 240, 40),
    };
    if (!isKnownRole(task.role)) delete next.role;
    const model = cleanText(task.model, 240);
    const thinking = cleanText(task.thinking, 40);
    if (model !== "") next.model = model;
    else delete next.model;
    if (thinking !== "") next.thinking = thinking;
    else delete next.thinking;
    if (task.dependsOn !== undefined) next.dependsOn = cleanList(task.dependsOn, 64, 6);
    return next;
  });
  const complete = tasks.every(
    (task) =>
      task.id !== "" && task.objective !== "" && /** @type {string[]} */ (task.scope).length > 0,
  );
  if (tasks.length < 2 || tasks.length > MAX_PARALLEL_TASKS || !complete)
    return answer(
      "Informe de dois a seis agentes, cada um com id, objetivo e escopo explícito de arquivos.",
      true,
    );
  const started = startParallelBatch(session, ctx, tasks);
  if (!started.ok) return answer(started.message, true);
  return answer(
    `${started.message} IDs: ${started.taskIds.join(", ")}. Aguarde o resultado antes de concluir o objetivo.`,
  );
}
