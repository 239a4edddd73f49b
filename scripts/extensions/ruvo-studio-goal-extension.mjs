// @ts-check
// The goal extension the agent loads at every session start: one persistent goal per session,
// continued turn after turn within its budgets, with independent validation of the finished work,
// pipeline programs whose steps run as consecutive goals, and batches of agent workers (a Builder's
// reviewed rounds, or the model's own batches) that the desktop application runs on request and
// whose one result comes back as a command.
//
// The session itself is the only store: every change of the goal is appended to the branch as a
// custom entry, and the latest valid entry of the branch is the goal. Each handler reads it again
// from the branch, so a restart, a reconnection or a fork finds the state where the session left it.
//
// This module registers the command, the tools and the event handlers; the handlers live in the
// goal*.mjs modules beside it, each a function over the loaded extension's session
// (goalSession.mjs). The application writes all of them into one folder before the agent starts.
import { MAX_EVIDENCE_ITEMS, MAX_PARALLEL_TASKS } from "./goalRecord.mjs";
import { createGoalSession } from "./goalSession.mjs";
import { PARALLEL_AGENT_ROLES } from "./goalPlanning.mjs";
import { formatParallelApproval } from "./goalRounds.mjs";
import { startParallelTasks } from "./goalBatches.mjs";
import { continueGoal, limitDelegation, recordProgress, recover } from "./goalTurns.mjs";
import { handleCommand } from "./goalCommands.mjs";

/** @typedef {import("./goalRecord.mjs").Ctx} Ctx */

export {
  GOAL_ENTRY,
  GOAL_STATE_EVENT,
  PARALLEL_REQUEST_EVENT,
  PARALLEL_CANCEL_EVENT,
  MAX_CONTINUATIONS,
  DEFAULT_CONTINUATIONS,
  MAX_OBJECTIVE_CHARS,
  MAX_EVIDENCE_ITEMS,
  MAX_GOAL_DELEGATIONS,
  MAX_PARALLEL_WORKERS,
  MAX_PARALLEL_TASKS,
  MAX_PARALLEL_TASKS_PER_GOAL,
  MAX_BUILDER_TASKS_PER_GOAL,
  MAX_BUILDER_ROUNDS,
  DEFAULT_GOAL_DURATION_SECONDS,
  MIN_GOAL_DURATION_SECONDS,
  MAX_GOAL_DURATION_SECONDS,
  MAX_REMEMBERED_IDEMPOTENCY_KEYS,
  GOAL_STATUSES,
  readLatestGoal,
  failureClassFingerprint,
} from "./goalRecord.mjs";
export { makeInitialPrompt, makeContinuationPrompt } from "./goalPrompts.mjs";
export { loadPipelineProgram } from "./goalPrograms.mjs";
export {
  PARALLEL_AGENT_ROLES,
  PARALLEL_ANALYSIS_ROLES,
  PARALLEL_REVIEW_ROLES,
  PARALLEL_DISCOVERY_ROLES,
  PARALLEL_ROLE_SKILLS,
  normalizeBuilderConfig,
  planTaskDependencyWaves,
  planParallelTaskWorktrees,
} from "./goalPlanning.mjs";
export {
  builderGateForResult,
  builderCorrectionCheckpoint,
  parallelRequest,
  cancelledParallelBatchState,
  formatParallelApproval,
} from "./goalRounds.mjs";

/**
 * Registers the goal command, the progress tool and the event handlers on the agent's extension
 * interface. The goal, the running validation's controller and the retry ledger belong to this
 * instance's session.
 * @param {import("./goalRecord.mjs").Zu} zu
 */
export default function ruvoRoruvoGoalExtension(zu) {
  const session = createGoalSession(zu);
  const z = zu.zod;
  zu.registerCommand("roruvo-goal", {
    description:
      "Controlar o objetivo autônomo do Ruvo Roruvo (start, pause, resume, stop, status)",
    handler: (args, ctx) => handleCommand(session, args, ctx),
  });
  zu.registerTool({
    name: "ruvo_roruvo_start_parallel_tasks",
    label: "Iniciar factory de agentes do Roruvo",
    description:
      "Inicia de dois a seis agentes Ruvo em worktrees Git isoladas, com no máximo dois processos em paralelo. Cada agente pode definir modelo/pensamento no catálogo atual, papel, escopo e dependências; dependentes recebem os commits e a resposta final real dos anteriores. Use somente com um objetivo ativo; execução e escrita exigem aprovação do usuário.",
    parameters: z.object({
      tasks: z
        .array(
          z.object({
            id: z.string().min(1).max(64),
            objective: z.string().min(1).max(2000),
            role: z
              .enum(/** @type {[string, ...string[]]} */ ([...PARALLEL_AGENT_ROLES]))
              .optional(),
            model: z.string().min(1).max(240).optional(),
            thinking: z.string().min(1).max(40).optional(),
            scope: z.array(z.string().min(1).max(240)).min(1).max(40),
            dependsOn: z.array(z.string().min(1).max(64)).max(6).optional(),
          }),
        )
        .min(2)
        .max(MAX_PARALLEL_TASKS),
    }),
    approval: "exec",
    formatApprovalDetails: formatParallelApproval,
    /**
     * @param {string} _toolCallId @param {any} params @param {AbortSignal} _signal
     * @param {unknown} _onUpdate @param {Ctx} ctx
     */
    execute: (_toolCallId, params, _signal, _onUpdate, ctx) =>
      startParallelTasks(session, params, ctx),
  });
  zu.registerTool({
    name: "ruvo_roruvo_goal_progress",
    label: "Atualizar objetivo do Roruvo",
    description:
      "Registra um checkpoint verificável no objetivo ativo do Ruvo Roruvo ou informa conclusão/bloqueio.",
    parameters: z.object({
      status: z.enum(["progress", "complete", "blocked"]),
      summary: z.string().min(1).max(2000),
      evidence: z.array(z.string().max(500)).max(MAX_EVIDENCE_ITEMS).optional(),
    }),
    approval: "read",
    /**
     * @param {string} _toolCallId @param {any} params @param {AbortSignal} _signal
     * @param {unknown} _onUpdate @param {Ctx} ctx
     */
    execute: (_toolCallId, params, _signal, _onUpdate, ctx) => recordProgress(session, params, ctx),
  });
  zu.on("tool_call", (event, ctx) => limitDelegation(session, event, ctx));
  zu.on("session_start", (_event, ctx) => recover(session, ctx, "start"));
  zu.on("session_branch", (_event, ctx) => recover(session, ctx, "branch"));
  zu.on("session_stop", (event, ctx) => continueGoal(session, event, ctx));
}
