// @ts-check
// The independent validation of a finished goal: running its validators on the user's word,
// stopping them, a manual confirmation instead, and the staleness of a validated workspace.
import { realpathSync } from "node:fs";

import { fingerprintWorkspace, runValidationCommands } from "./goalValidation.mjs";
import { cleanText, currentSessionCwd, errorText } from "./goalRecord.mjs";
import { notify, persist, refuse, sendState, syncGoal } from "./goalSession.mjs";
import { advancePipelineProgram } from "./goalPrograms.mjs";

/**
 * @typedef {import("./goalRecord.mjs").GoalRecord} GoalRecord
 * @typedef {import("./goalRecord.mjs").Fingerprint} Fingerprint
 * @typedef {import("./goalRecord.mjs").Ctx} Ctx
 * @typedef {import("./goalSession.mjs").GoalSession} GoalSession
 */

const STALE_UNCONFIRMED = "Não foi possível confirmar que o workspace continua igual ao validado: ";

const VALIDATABLE = new Set([
  "complete-pending-validation",
  "validation-failed",
  "validation-stale",
  "validated",
]);

/** @param {GoalSession} session @param {Ctx} ctx */
export function reportStatus(session, ctx) {
  if (session.goal?.status === "validated") checkStaleness(session, ctx, session.goal);
  sendState(session, ctx);
}

/** @param {GoalSession} session @param {Ctx} ctx */
export async function commandValidate(session, ctx) {
  if (!session.goal || !VALIDATABLE.has(session.goal.status))
    return refuse(
      session,
      ctx,
      "Só é possível validar um objetivo que o modelo declarou concluído.",
    );
  const validators = Array.isArray(session.goal.validators) ? session.goal.validators : [];
  if (validators.length === 0)
    return refuse(
      session,
      ctx,
      "Este objetivo não tem comandos de validação independente configurados.",
    );
  let cwd;
  try {
    cwd = currentSessionCwd(ctx);
  } catch (error) {
    return notify(
      ctx,
      `A pasta de trabalho do objetivo não está acessível; não executei os validadores. ${errorText(error)}`,
      "warning",
    );
  }
  if (typeof session.goal.cwd === "string" && canonicalOrNull(session.goal.cwd) !== cwd)
    return notify(
      ctx,
      "A pasta de trabalho mudou desde o início deste objetivo. Não executei os validadores.",
      "warning",
    );

  const controller = new AbortController();
  session.validationController = controller;
  const startedAt = Date.now();
  const running = persist(session, ctx, {
    ...session.goal,
    status: "validation-running",
    validation: { status: "running", cwd, startedAt, results: [] },
  });
  try {
    let run;
    try {
      run = await runValidationCommands(validators.join("\n"), cwd, {
        signal: controller.signal,
      });
    } catch (error) {
      if (!stillRunning(session, ctx, running)) return;
      persist(session, ctx, {
        ...running,
        status: "validation-failed",
        validation: {
          status: "failed",
          cwd,
          startedAt,
          finishedAt: Date.now(),
          results: [],
          error: cleanText(errorText(error), 1000),
        },
        pauseReason: "A validação independente não pôde ser iniciada.",
      });
      return notify(ctx, `Validação independente não iniciada: ${errorText(error)}`, "warning");
    }
    // A restart or a fork during the run already recorded its end.
    if (!stillRunning(session, ctx, running)) return;
    /** @type {Fingerprint | undefined} */
    let fingerprint;
    let fingerprintReason;
    if (run.passed) {
      try {
        fingerprint = fingerprintWorkspace(run.cwd);
      } catch (error) {
        fingerprintReason = `Os comandos passaram, mas o Roruvo não conseguiu registrar o estado dos arquivos: ${errorText(error)}`;
      }
    }
    const validated = run.passed && fingerprint !== undefined;
    const interrupted = "Validação interrompida pelo usuário.";
    const record = persist(session, ctx, {
      ...running,
      status: validated ? "validated" : "validation-failed",
      validation: {
        status: validated ? "passed" : "failed",
        cwd: run.cwd,
        startedAt: run.startedAt,
        finishedAt: run.finishedAt,
        results: run.results,
        aborted: run.aborted,
        passed: run.passed,
        workspaceFingerprint: fingerprint,
        error: run.aborted ? interrupted : fingerprintReason,
        unguarded: run.unguarded,
      },
      pauseReason: validated
        ? undefined
        : run.aborted
          ? "Validação interrompida pelo usuário; execute novamente quando quiser."
          : (fingerprintReason ??
            "Um ou mais comandos de validação falharam; corrija e execute a validação novamente."),
    });
    if (validated)
      notify(
        ctx,
        "Validação independente concluída: comandos aprovados e estado do workspace registrado.",
      );
    else if (fingerprintReason !== undefined) notify(ctx, fingerprintReason, "warning");
    else if (run.aborted)
      notify(ctx, "Validação interrompida; consulte a saída parcial no painel.", "warning");
    else
      notify(
        ctx,
        "Validação independente falhou. Consulte os comandos e resultados registrados no painel.",
        "warning",
      );
    if (!run.aborted && record.program)
      advancePipelineProgram(session, ctx, record, validated ? "passed" : "failed");
  } finally {
    if (session.validationController === controller) session.validationController = null;
  }
}

/** Whether the branch still holds `running` as its goal, in validation. @param {GoalSession} session @param {Ctx} ctx @param {GoalRecord} running */
export function stillRunning(session, ctx, running) {
  const current = syncGoal(session, ctx);
  return current !== null && current.id === running.id && current.status === "validation-running";
}

/** @param {string} folder */
export function canonicalOrNull(folder) {
  try {
    return realpathSync(folder);
  } catch {
    return null;
  }
}

/** @param {GoalSession} session @param {Ctx} ctx */
export function commandStopValidation(session, ctx) {
  if (session.validationController === null)
    return notify(ctx, "Não há validação independente em execução.", "warning");
  session.validationController.abort();
  notify(ctx, "Interrupção solicitada; encerrando o processo de validação e seus descendentes…");
}

/** @param {GoalSession} session @param {Ctx} ctx */
export function commandConfirmManual(session, ctx) {
  if (session.goal?.status !== "complete-pending-validation")
    return refuse(
      session,
      ctx,
      "A revisão manual só pode ser confirmada após o modelo declarar a conclusão e antes de outra decisão final.",
    );
  if (Array.isArray(session.goal.validators) && session.goal.validators.length > 0)
    return refuse(
      session,
      ctx,
      "Este objetivo tem validadores independentes configurados. Execute-os em vez de confirmar uma revisão manual.",
    );
  const now = Date.now();
  const record = persist(session, ctx, {
    ...session.goal,
    status: "manual-confirmed",
    manualConfirmedAt: now,
    pauseReason: undefined,
  });
  notify(
    ctx,
    `Revisão manual registrada em ${new Date(now).toLocaleString("pt-BR")}. Nenhum validador foi executado.`,
  );
  if (record.program) advancePipelineProgram(session, ctx, record, "passed");
}

/**
 * A validated goal whose files changed since its validation becomes validation-stale.
 * @param {GoalSession} session @param {Ctx} ctx @param {GoalRecord} record
 */
export function checkStaleness(session, ctx, record) {
  const digest = record.validation?.workspaceFingerprint?.digest;
  let reason;
  if (typeof digest !== "string" || digest === "") {
    reason = `${STALE_UNCONFIRMED}Esta validação não tem um fingerprint do workspace.`;
  } else {
    try {
      const folder = typeof record.cwd === "string" ? record.cwd : currentSessionCwd(ctx);
      if (fingerprintWorkspace(folder).digest !== digest)
        reason =
          "Os arquivos do projeto mudaram desde a validação. Execute os validadores novamente antes de considerar o objetivo pronto.";
    } catch (error) {
      reason = `${STALE_UNCONFIRMED}${errorText(error)}`;
    }
  }
  if (reason === undefined) return;
  persist(session, ctx, {
    ...record,
    status: "validation-stale",
    validation: { ...record.validation, status: "stale", passed: false, error: reason },
    pauseReason: reason,
  });
}
