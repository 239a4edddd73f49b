// @ts-check
// What the model is told: the initial prompt of a goal, the continuation prompt of each further
// turn and, for a Builder goal, its round, roster and the last batch's reports.
import { cutText } from "./goalValidation.mjs";
import {
  MAX_BUILDER_TASKS_PER_GOAL,
  delegationBudget,
  durationBudgetSeconds,
  elapsedGoalSeconds,
  isObject,
  listOf,
  nonNegative,
} from "./goalRecord.mjs";

/** @typedef {import("./goalRecord.mjs").GoalRecord} GoalRecord */

const USER_GUIDANCE_PREFIX = "[Orientação do usuário ao objetivo]";

/**
 * The initial prompt of a goal without Builder: sent at start, at a program's start and when a
 * program advances. @param {GoalRecord} state
 */
export function makeInitialPrompt(state) {
  const validators = Array.isArray(state.validators) ? state.validators : [];
  const minutes = Math.ceil(durationBudgetSeconds(state) / 60);
  return [
    "Este é um objetivo persistente do Ruvo Roruvo. Trabalhe no projeto aberto, execute as validações relevantes e não pare após apenas planejar.",
    `OBJETIVO:\n${state.objective}`,
    `CRITÉRIOS DE ACEITE:\n${
      state.criteria ||
      "Defina critérios objetivos e verificáveis a partir do pedido; comunique-os no primeiro checkpoint antes de declarar conclusão."
    }`,
    validators.length > 0
      ? [
          "VALIDAÇÃO INDEPENDENTE CONFIGURADA:",
          ...validators.map((command) => `- ${command}`),
          "O Roruvo executará esses comandos apenas quando o usuário confirmar na interface.",
        ].join("\n")
      : "Não há comandos de validação independente configurados; não declare os critérios como verificados pelo Roruvo.",
    `Limite: até ${state.maxContinuations} continuações automáticas depois deste turno inicial.`,
    `Orçamento de tempo ativo: ${minutes} minutos. Pausas não contam; o limite é verificado entre turnos e a chamada atual pode ultrapassá-lo.`,
    `Delegação nativa: use a ferramenta task do Ruvo somente para análises independentes read-only. O Roruvo impõe um orçamento de até ${delegationBudget(state)} tarefas nativas por objetivo e não consegue sandboxar as ferramentas do subagente.`,
    "Para uma cadeia limitada de dois a seis workers em worktrees Git isoladas, use ruvo_roruvo_start_parallel_tasks; no máximo dois rodam ao mesmo tempo. As tarefas de review, testing, seo, accessibility e security são análises cujas branches nunca são integradas; só os implementadores fazem commits. Nunca peça à ferramenta nativa task que escreva arquivos. Sem um estado Git limpo, uma branch base ou escopos seguros, registre o bloqueio e explique; nunca inicialize um repositório Git nem sobrescreva o trabalho do usuário.",
    "Ao concluir uma etapa verificável, chame ruvo_roruvo_goal_progress com resumo e evidências concretas.",
    "Só declare complete quando o objetivo estiver implementado e validado; inclua comandos e resultados reais como evidência.",
    "Se faltar credencial, aprovação ou houver risco externo/destrutivo, pause e explique o bloqueio em vez de improvisar.",
  ].join("\n\n");
}

/**
 * The Builder's paragraphs of the continuation prompt: its round, gate and roster, then the real
 * reports of the last batch's workers. @param {GoalRecord} state
 */
export function builderParagraphs(state) {
  const builder = state.builder;
  if (!builder?.enabled) return [];
  const roster = Array.isArray(builder.roster)
    ? builder.roster.map((p) => `${p.role}:${p.model}:${p.thinking}`).join(", ")
    : "";
  const paragraphs = [
    `MODO BUILDER: ciclo ${nonNegative(builder.roundsUsed)}/${builder.maxRounds}; workers usados ${nonNegative(state.parallelTasksUsed)}/${MAX_BUILDER_TASKS_PER_GOAL}.`,
    `Gate persistido: ${builder.lastGate || "pending"}. Roster salvo: ${roster || "legado não disponível"}. Mantenha modelo, pensamento, papel e ordem de cada participante e leia os pareceres mais recentes. Depois de CHANGES ou de uma validação que falhou, corrija somente os achados com evidência e rode uma nova rodada. Depois de PASS, conclua apenas quando os validadores tiverem passado. Sem evidência suficiente, marque BLOCKED ou peça uma decisão humana. Nunca ultrapasse as rodadas, os workers ou o tempo salvos.`,
  ];
  const result = state.parallelBatch?.result;
  const workers = isObject(result) ? listOf(result.workers).filter(isObject) : [];
  if (workers.length > 0) {
    const tasks = state.parallelBatch?.tasks ?? [];
    const reports = workers.map((worker) => {
      const task = tasks.find((candidate) => candidate.id === worker.taskId);
      const role = typeof task?.role === "string" ? task.role : "agente";
      const analysis = (task?.outputMode ?? worker.outputMode) === "analysis";
      const loaded = listOf(worker.skillsLoaded).map(String);
      const missing = listOf(worker.skillsMissing).map(String);
      const head = [
        `- ${String(worker.taskId)}`,
        role,
        analysis ? "análise independente" : "implementação",
        `skills carregadas: ${loaded.length > 0 ? loaded.join(", ") : "nenhuma"}`,
        ...(missing.length > 0 ? [`skills indisponíveis: ${missing.join(", ")}`] : []),
      ].join(" · ");
      const reply =
        typeof worker.assistantReply === "string" && worker.assistantReply !== ""
          ? worker.assistantReply
          : "Sem parecer final informado.";
      return `${head}\n${reply}`;
    });
    paragraphs.push(cutText(`PARECERES REAIS DO ÚLTIMO LOTE:\n${reports.join("\n\n")}`, 13000));
  }
  return paragraphs;
}

/** The prompt that continues an active goal for one more turn. @param {GoalRecord} state */
export function makeContinuationPrompt(state) {
  const used = nonNegative(state.delegationsUsed);
  return [
    "Continue o objetivo ativo abaixo. Não repita trabalho já validado; retome do checkpoint e execute a próxima ação útil.",
    `Uma mensagem do histórico que começa com "${USER_GUIDANCE_PREFIX}" é uma instrução explícita do usuário: ela tem prioridade sobre o seu próprio plano, e o próximo checkpoint deve registrar que ela foi recebida e como mudou a execução.`,
    `OBJETIVO:\n${state.objective}`,
    `CRITÉRIOS DE ACEITE:\n${
      state.criteria ||
      "Se ainda não existem critérios claros, defina critérios verificáveis antes de concluir."
    }`,
    `CHECKPOINT:\n${state.checkpoint || "Ainda não há checkpoint de progresso registrado."}`,
    `Continuação ${state.continuations}/${state.maxContinuations}.`,
    `Tempo ativo acumulado: ${elapsedGoalSeconds(state, Date.now())}s / ${durationBudgetSeconds(state)}s.`,
    ...builderParagraphs(state),
    `Delegue somente uma análise nativa read-only ainda útil; reutilize resultados já registrados no checkpoint. Orçamento nativo task: ${used} / ${delegationBudget(state)}. Para uma equipe de escrita/revisão, use ruvo_roruvo_start_parallel_tasks com 2–6 agentes e aguarde o resultado real do host; não reenvie um lote enquanto o checkpoint indicar execução pendente.`,
    "Atualize o checkpoint com ruvo_roruvo_goal_progress após progresso verificável. No Builder, status=complete exige review-passed no lote mais recente e evidências reais; o Roruvo recusará a conclusão sem ambos.",
    "Se não for seguro prosseguir sem o usuário, envie status=blocked com o motivo.",
  ].join("\n\n");
}
