// @ts-check
// The /roruvo-goal command: its actions, the retry key that drops a repeated command, and the
// goal's start, pause, resume and stop; validation, programs and batches have modules of their own.
import {
  DEFAULT_CONTINUATIONS,
  DEFAULT_GOAL_DURATION_SECONDS,
  MAX_CONTINUATIONS,
  MAX_GOAL_DELEGATIONS,
  MAX_GOAL_DURATION_SECONDS,
  MAX_OBJECTIVE_CHARS,
  MIN_GOAL_DURATION_SECONDS,
  clamp,
  cleanText,
  currentSessionCwd,
  errorText,
  isGoalTimeExpired,
  keyDigest,
  newGoal,
} from "./goalRecord.mjs";
import { DIGITS, optionValue, textOption, validatorDisplays } from "./goalOptions.mjs";
import { notify, persist, refuse, remember, sendState, syncGoal } from "./goalSession.mjs";
import { normalizeBuilderConfig } from "./goalPlanning.mjs";
import {
  cancelPendingParallelBatch,
  commandParallelResult,
  commandParallelStart,
  startParallelBatch,
} from "./goalBatches.mjs";
import { commandProgram } from "./goalPrograms.mjs";
import {
  commandConfirmManual,
  commandStopValidation,
  commandValidate,
  reportStatus,
} from "./goalValidationRun.mjs";
import { makeContinuationPrompt, makeInitialPrompt } from "./goalPrompts.mjs";

/**
 * @typedef {import("./goalRecord.mjs").Ctx} Ctx
 * @typedef {import("./goalSession.mjs").GoalSession} GoalSession
 */

const UNKNOWN_ACTION =
  "Ação desconhecida. Use start, pause, resume, stop, validate, confirm-manual, stop-validation ou status.";
const START_USAGE = `Uso: /roruvo-goal start <objetivo> [--max=1..${MAX_CONTINUATIONS}] [--max-time=${MIN_GOAL_DURATION_SECONDS}..${MAX_GOAL_DURATION_SECONDS}]`;

const SUBCOMMANDS = new Set([
  "start",
  "pause",
  "resume",
  "stop",
  "validate",
  "stop-validation",
  "confirm-manual",
  "program",
  "parallel",
]);
const STOPPABLE = new Set(["active", "paused", "budget-limited", "blocked"]);

const IDEMPOTENCY_OPTION = /(^|\s)--idem=([A-Za-z0-9_-]{1,128})(?=\s|$)/;
const CONTINUATION_OPTIONS = /(^|\s)--(?:max|max-continuations|max-time)=\d+(?=\s|$)/g;

/** @param {GoalSession} session @param {string} args @param {Ctx} ctx */
export async function handleCommand(session, args, ctx) {
  syncGoal(session, ctx);
  const words = String(args ?? "")
    .trim()
    .split(/\s+/)
    .filter((word) => word !== "");
  const subcommand = words[0] ?? "status";
  let rest = words.slice(1).join(" ").trim();
  if (subcommand === "status") return reportStatus(session, ctx);
  if (!SUBCOMMANDS.has(subcommand)) return notify(ctx, UNKNOWN_ACTION, "warning");

  const idempotency = IDEMPOTENCY_OPTION.exec(rest);
  if (idempotency) {
    rest = rest.replace(IDEMPOTENCY_OPTION, "").trim();
    const digest = keyDigest(idempotency[2]);
    if (session.ledger.has(digest)) {
      notify(
        ctx,
        "Comando já processado (nova tentativa da mesma solicitação); nenhuma ação repetida.",
      );
      return sendState(session, ctx);
    }
    remember(session, digest, subcommand);
  }
  switch (subcommand) {
    case "start":
      return commandStart(session, ctx, rest);
    case "pause":
      return commandPause(session, ctx);
    case "resume":
      return commandResume(session, ctx);
    case "stop":
      return commandStop(session, ctx);
    case "validate":
      return commandValidate(session, ctx);
    case "stop-validation":
      return commandStopValidation(session, ctx);
    case "confirm-manual":
      return commandConfirmManual(session, ctx);
    case "parallel":
      return commandParallel(session, ctx, rest);
    default:
      return commandProgram(session, ctx, rest);
  }
}

/** @param {GoalSession} session @param {Ctx} ctx @param {string} rest */
export function commandStart(session, ctx, rest) {
  const max = optionValue(rest, "max", DIGITS) ?? optionValue(rest, "max-continuations", DIGITS);
  const maxTime = optionValue(rest, "max-time", DIGITS);
  const maxContinuations =
    max === null ? DEFAULT_CONTINUATIONS : clamp(Number(max), 1, MAX_CONTINUATIONS);
  const maxDurationSeconds =
    maxTime === null
      ? DEFAULT_GOAL_DURATION_SECONDS
      : clamp(Number(maxTime), MIN_GOAL_DURATION_SECONDS, MAX_GOAL_DURATION_SECONDS);
  const objective64 = textOption(rest, "objective64");
  const criteria = textOption(rest, "criteria64") ?? "";
  const validatorText = textOption(rest, "validators64") ?? "";
  const builderText = textOption(rest, "builder64");
  /** @type {ReturnType<typeof normalizeBuilderConfig> | null} */
  let config = null;
  if (builderText !== null) {
    try {
      config = normalizeBuilderConfig(JSON.parse(builderText));
    } catch {
      return notify(ctx, "Não consegui ler a configuração do Builder.", "warning");
    }
    if (!config.ok) return notify(ctx, config.message, "warning");
  }
  const objective = cleanText(
    objective64 ?? rest.replace(CONTINUATION_OPTIONS, " "),
    MAX_OBJECTIVE_CHARS,
  );
  if (objective === "") return notify(ctx, START_USAGE, "warning");
  /** @type {string[]} */
  let validators = [];
  if (validatorText.trim() !== "") {
    try {
      validators = validatorDisplays(validatorText);
    } catch (error) {
      return notify(ctx, errorText(error), "warning");
    }
  }
  if (session.goal?.status === "active")
    return refuse(
      session,
      ctx,
      "Já existe um objetivo ativo nesta sessão. Pause ou pare antes de iniciar outro.",
    );
  const record = persist(
    session,
    ctx,
    newGoal({
      objective,
      criteria: cleanText(criteria, MAX_OBJECTIVE_CHARS),
      cwd: currentSessionCwd(ctx),
      validators,
      maxContinuations,
      maxDelegations: MAX_GOAL_DELEGATIONS,
      maxDurationSeconds,
      builder: config?.ok ? config.builder : undefined,
    }),
  );
  if (config?.ok) {
    // A Builder goal sends no prompt: the model starts once the first round's reports return.
    const started = startParallelBatch(session, ctx, config.tasks);
    if (!started.ok) {
      persist(session, ctx, {
        ...session.goal,
        status: "blocked",
        builder: { ...config.builder, lastGate: "blocked" },
        pauseReason: started.message,
      });
      return notify(ctx, `Builder não iniciado: ${started.message}`, "warning");
    }
    return notify(
      ctx,
      `Builder iniciado: rodada 1/${config.builder.maxRounds}, ${config.tasks.length} agentes. O Ruvo começa a orquestrar após os pareceres retornarem.`,
    );
  }
  notify(ctx, "Objetivo iniciado. O Ruvo continuará automaticamente dentro do limite configurado.");
  session.zu.sendUserMessage(makeInitialPrompt(record));
}

/** @param {GoalSession} session @param {Ctx} ctx */
export function commandPause(session, ctx) {
  if (session.goal?.status !== "active")
    return refuse(session, ctx, "Não há objetivo ativo para pausar.");
  const pending = cancelPendingParallelBatch(ctx, session.goal);
  if (isGoalTimeExpired(session.goal, Date.now())) {
    persist(session, ctx, {
      ...session.goal,
      status: "budget-limited",
      pauseReason: "Limite de tempo ativo atingido antes da pausa.",
    });
    return notify(ctx, "O objetivo atingiu o limite de tempo ativo.", "warning");
  }
  persist(session, ctx, { ...session.goal, status: "paused", pauseReason: "Pausado pelo usuário" });
  notify(
    ctx,
    pending
      ? "Pausa solicitada; o Roruvo está interrompendo os workers. A rodada continuará pendente até a confirmação do host."
      : "Objetivo pausado. A execução atual pode terminar; nenhuma nova continuação será agendada.",
  );
}

/** @param {GoalSession} session @param {Ctx} ctx */
export function commandResume(session, ctx) {
  if (session.goal?.status !== "paused")
    return refuse(session, ctx, "Só é possível retomar um objetivo pausado.");
  const batch = session.goal.parallelBatch;
  if (batch?.status === "done" && batch.recoveryRequired === true)
    return refuse(
      session,
      ctx,
      "A rodada do Builder ainda está sendo reconciliada com o journal local. Consulte o status novamente antes de retomar.",
    );
  if (batch?.status === "pending-host")
    return refuse(
      session,
      ctx,
      "Aguarde o Roruvo confirmar a interrupção dos workers antes de retomar o Builder.",
    );
  if (isGoalTimeExpired(session.goal, Date.now())) {
    persist(session, ctx, {
      ...session.goal,
      status: "budget-limited",
      pauseReason: "Limite de tempo ativo atingido enquanto o objetivo estava pausado.",
    });
    return notify(
      ctx,
      "O objetivo atingiu o limite de tempo ativo e não será retomado.",
      "warning",
    );
  }
  // Without activeSince the paused time is not charged.
  const record = persist(session, ctx, {
    ...session.goal,
    status: "active",
    activeSince: undefined,
    pauseReason: undefined,
  });
  session.zu.sendUserMessage(makeContinuationPrompt(record));
}

/** @param {GoalSession} session @param {Ctx} ctx */
export function commandStop(session, ctx) {
  if (!session.goal || !STOPPABLE.has(session.goal.status))
    return refuse(session, ctx, "Não há objetivo em andamento para parar.");
  const pending = cancelPendingParallelBatch(ctx, session.goal);
  persist(session, ctx, { ...session.goal, status: "stopped", pauseReason: "Parado pelo usuário" });
  notify(
    ctx,
    pending
      ? "Parada solicitada; o Roruvo está interrompendo os workers. A rodada continuará pendente até a confirmação do host."
      : "Objetivo parado. O histórico e os arquivos do projeto foram preservados.",
  );
}

/** @param {GoalSession} session @param {Ctx} ctx @param {string} rest */
export function commandParallel(session, ctx, rest) {
  const words = rest.split(" ").filter((word) => word !== "");
  if (words[0] === "start") return commandParallelStart(session, ctx, rest);
  if (words[0] === "result") return commandParallelResult(session, ctx, rest);
  return notify(ctx, "Uso: /roruvo-goal parallel start|result ...", "warning");
}
