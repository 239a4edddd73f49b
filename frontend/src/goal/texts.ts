// The goal link's texts, as the user reads them.

export const NOT_CONNECTED = "Conecte uma sessão Ruvo antes de controlar objetivos.";
export const VALIDATE_TYPED =
  "Use “Validar critérios” no painel do objetivo para revisar os comandos e confirmar a execução.";
export const PROGRAM_ID_INVALID = "O identificador do pipeline é inválido.";
export const PROGRAM_OBJECTIVE_BLANK = "Descreva o resultado esperado antes de iniciar o pipeline.";
export const START_UNANSWERED =
  "O Ruvo não respondeu ao início do objetivo. Confira se a versão do Ruvo instalada oferece objetivos (comando /roruvo-goal) e, se preciso, atualize o Ruvo antes de tentar de novo.";

export const STATUS_LABELS = {
  active: "Em execução",
  paused: "Pausado",
  stopped: "Parado",
  blocked: "Precisa de atenção",
  "budget-limited": "Limite atingido",
  "complete-pending-validation": "Concluído pelo modelo · validar",
  "validation-running": "Executando validação",
  "validation-failed": "Validação falhou",
  "validation-stale": "Arquivos mudaram · revalidar",
  validated: "Validado pelo Velmo",
  "manual-confirmed": "Revisado manualmente",
} as const;
export const goalStatusLine = (label: string) => `Objetivo ${label.toLowerCase()}.`;

// Controls.
export const PAUSE = "Pausar";
export const CONTINUE = "Continuar";
export const STOP = "Parar objetivo";
export const NEW_GOAL = "Novo objetivo";
export const VALIDATE = "Validar critérios";
export const VALIDATE_AGAIN = "Validar novamente";
export const REVALIDATE = "Revalidar arquivos alterados";
export const CONFIRM_MANUAL = "Confirmar revisão manual";
export const STOP_VALIDATION = "Interromper validação";

// Journey strip.
export const STEP_GOAL = "Objetivo";
export const STEP_GOAL_DONE = "Registrado";
export const STEP_RUN = "Execução";
export const STEP_RUN_BLOCKED = "Bloqueado";
export const STEP_RUN_LIMIT = "Limite atingido";
export const STEP_RUN_STOPPED = "Parado";
export const STEP_RUN_DONE = "Concluída";
export const STEP_VALIDATION_DONE = "Concluída";
export const STEP_VALIDATION_TODO = "Pendente";
export const STEP_VALIDATION = "Validação";
export const STEP_READY = "Pronto";
export const READY_VERIFIED = "Verificado";
export const READY_MANUAL = "Revisão manual confirmada";
export const READY_AFTER = "Após validar";

export const SUMMARY = {
  paused: "Pausado · continuar",
  blocked: "Precisa de atenção",
  limit: "Limite atingido · revisar",
  declaredValidate: "Conclusão declarada · validar",
  declaredConfirm: "Conclusão declarada · revisar e confirmar",
  validating: "Validando · interromper",
  failed: "Validação falhou · revisar",
  stale: "Arquivos mudaram · revalidar",
  fault: "Falha · abrir objetivo",
} as const;

// Batch tasks.
export const TASK_WAITING = "aguardando o Velmo";
export const TASK_RUNNING = "em execução";
export const TASK_MERGED = "integrado";
export const TASK_CONFLICT = "conflito";
export const TASK_FAILED = "falhou";
export const TASK_NOOP = "sem alterações para integrar";
export const TASK_SKIPPED = "bloqueado por dependência";
export const taskBlockedBy = (id: string) => `Dependência ${id} não concluiu com sucesso.`;
export const USAGE_UNKNOWN = "Uso não informado pelo Ruvo";

// Builder rounds.
export const ROUND_COMPANION = "Builder em execução no Companion; a janela continua disponível.";
export const ROUND_RUNNING =
  "Builder trabalhando em worktrees isolados. Esta janela permanece disponível.";
export const ROUND_ELSEWHERE =
  "Esta rodada do Builder já está rodando em outra janela. Acompanhe o resultado da execução existente.";
export const ROUND_INTERRUPTED =
  "Rodada do Builder interrompida; o Ruvo preservou o checkpoint e descartou integrações parciais.";
export const ROUND_DONE =
  "Rodada do Builder concluída; pareceres e evidências foram enviados ao coordenador.";
export const ROUND_STOPPED =
  "A rodada do Builder parou com um impedimento; confira o checkpoint no painel de atividade.";
export const ROUND_NOT_RECORDED =
  "Não foi possível registrar o resultado da rodada no Ruvo. Reconecte para retomar do checkpoint. ";
export const ROUND_FOREIGN_FOLDER =
  "A pasta pedida pela rodada não é a pasta do projeto desta sessão.";
export const CANCEL_FAILED = "Não foi possível sinalizar a parada do Builder: ";
export const CANCEL_REQUESTED =
  "Parada do Builder solicitada; alterações ainda não integradas serão descartadas.";
export const CANCEL_UNREADABLE =
  "O Ruvo pediu para parar o Builder, mas o identificador da rodada era inválido.";

// Reconciliation.
export const RECONCILE_WAITING =
  "Conferindo se a rodada do Builder terminou antes de liberar uma nova tentativa…";
export const RECONCILE_STILL_ACTIVE =
  "A rodada anterior ainda está ativa. O Builder continua pausado; consulte o status novamente antes de retomar.";
export const RECEIPT_MISSING =
  "Nenhuma execução local foi iniciada para esta rodada. É seguro retomar manualmente.";
export const RECEIPT_UNVERIFIED = "A execução terminou sem recibo verificável.";
export const RECEIPT_INVALID =
  "O journal do Builder retornou um estado inválido. A rodada permanece pausada para revisão segura.";
export const RECONCILED_MISSING =
  "A rodada não chegou a iniciar no host local. O objetivo está pausado e pode ser retomado com segurança.";
export const RECONCILED_UNCERTAIN =
  "A rodada não deixou recibo final. O Builder foi bloqueado para você conferir branch e worktrees antes de continuar.";
export const RECONCILED_CANCELLED =
  "A rodada interrompida foi reconciliada; o objetivo continua pausado para retomada manual.";
export const RECONCILED_COMPLETE =
  "O resultado persistido da rodada foi reconciliado; o objetivo continua pausado para revisão antes de continuar.";
export const RECONCILE_FAILED =
  "Não foi possível reconciliar o journal do Builder. O objetivo continua pausado. ";

// Validation.
export const VALIDATE_TITLE = "Executar validação independente?";
export const validateBody = (folder: string) =>
  `O Roruvo executará os comandos abaixo em ${folder}. Scripts de teste podem alterar arquivos ou iniciar processos. Confirme somente se reconhece e autoriza estes comandos.`;
export const VALIDATE_CONFIRM = "Executar validadores";

// The card.
export const CARD_TITLE = "Objetivo";
export const CARD_NONE = "Nenhum objetivo";
export const FORM_TITLE = "Novo objetivo";
export const OBJECTIVE_LABEL = "O que você quer concluir?";
export const MODE_GOAL = "Objetivo · um agente coordenador";
export const MODE_BUILDER = "Builder · equipe implementa e revisa";
export const CRITERIA_LABEL = "Como vamos validar?";
export const VALIDATORS_LABEL = "Comandos para validação independente";
export const VALIDATORS_HINT =
  "Um comando simples por linha. Pipes e encadeamentos não são aceitos; o Velmo só os executa quando você confirmar depois da conclusão.";
export const CONTINUATIONS_LABEL = "Ciclos de continuação";
export const MINUTES_LABEL = "Limite de tempo";
export const minutesOption = (n: number) => `${n} min`;
export const ROUNDS_LABEL = "Rodadas do Builder";
export const START = "Iniciar objetivo";
export const TEAM_TITLE = "Equipe";
export const ROLE_LABEL = "Papel";
export const MODEL_LABEL = "Modelo";
export const FOCUS_LABEL = "Foco adicional";
export const FILES_LABEL = "Arquivos (um por linha)";
export const ADD_ROW = "Adicionar agente";
export const REMOVE_ROW = "Remover";
export const agentLabel = (n: number) => `Agente ${n}`;
export const PRESETS_LABEL = "Fluxos e equipes salvas";
export const PRESET_CHOOSE = "Escolher…";
export const WORKFLOWS_GROUP = "Fluxos prontos";
export const SAVED_GROUP = "Equipes salvas";
export const TEAM_NAME_LABEL = "Nome da equipe";
export const SAVE_TEAM = "Salvar equipe";
export const DELETE_TEAM = "Excluir equipe salva";
export const TASKS_TITLE = "Tarefas da equipe";
export const GATE_LABEL = "Portão de revisão";
export const CANCEL = "Cancelar";
export const GOAL_NEEDS_ROOM =
  "Amplie a janela para abrir o painel do objetivo; o rascunho continua no compositor.";
export const GATE_LABELS = {
  pending: "aguardando a revisão",
  "review-passed": "revisão aprovada",
  "changes-required": "revisão pediu mudanças",
  blocked: "revisão bloqueada",
  "missing-review-verdict": "revisão sem parecer",
} as const;
