// User-facing texts of the session controller, byte for byte.

export const BOOT_DETAIL = "Verificando a instalação local do Ruvo…";
export const PROBE_FOUND = (version: string | null) =>
  `${version || "Ruvo encontrado"}. Escolha a pasta do projeto e conecte.`;
export const PROBE_NOT_FOUND = "Ruvo não encontrado nesta máquina.";
export const VERIFY_OK = (version: string | null) =>
  `${version || "Ruvo encontrado"}. Pronto para conectar.`;
export const VERIFY_MISSING = (typed: string) => `Ruvo não encontrado em ${typed}.`;
export const VERIFY_OTHER = (typed: string, found: string, version: string | null) =>
  `${VERIFY_MISSING(typed)} O executável que respondeu é ${found}${version ? ` (${version})` : ""}; o caminho informado não foi guardado.`;

export const CONNECT_OPENING = "Abrindo uma sessão RPC local…";
export const SUBSCRIPTION_TIMEOUT =
  "A escuta de eventos RPC não ficou pronta em 10 segundos. Feche e reabra o Velmo para tentar novamente.";
export const SUBSCRIPTION_TIMEOUT_SHORT =
  "A escuta de eventos RPC não ficou pronta em 10 segundos.";
export const CONNECT_STARTING = "Iniciando o processo RPC do Ruvo…";
export const SESSION_FILE_GONE_BACKEND = "O arquivo da sessão Ruvo não existe mais.";
export const SESSION_FILE_GONE_RETRY =
  "A sessão Ruvo anterior não existe mais. Abrindo uma sessão nova sem apagar o histórico local…";
export const SESSION_FILE_GONE_DONE =
  "A sessão Ruvo anterior foi removida; iniciei uma nova. O histórico local foi preservado.";

export const READY_PAGED = "Ruvo conectado. Lendo a sessão pelo transporte RPC sem perda de dados…";
export const READY_PLAIN = "Ruvo conectado. Preparando a sessão…";

export const HYDRATE_FAILED = (cause: string) => `Não foi possível carregar a sessão: ${cause}`;
export const HYDRATE_REPLACED_BEFORE_READY =
  "A conexão foi substituída antes de a sessão ficar pronta.";
export const HYDRATE_REPLACED_DURING =
  "A conexão foi substituída antes de terminar a leitura da sessão.";
export const HYDRATE_NO_ANSWER =
  "A leitura do estado e do histórico da sessão terminou sem uma resposta válida do Ruvo.";
export const READ_RETRY = (command: string) =>
  `O Ruvo demorou ao ler ${command}; tentando novamente (1/1).`;
export const GET_STATE_REFUSED = "o Ruvo recusou a leitura do estado";
export const GET_STATE_EMPTY = "o Ruvo respondeu sem devolver o estado da sessão";
export const SESSION_READY = "Ruvo conectado. A sessão está pronta para receber instruções.";
export const BRANCH_FAILED =
  "A conversa foi carregada, mas os vínculos das ramificações não ficaram disponíveis. ";
export const LOAD_FAILED_PREFIX = "Falha ao carregar a sessão: ";
export const LOAD_FAILED_TIMEOUT = (command: string, message: string) =>
  `tempo limite ao aguardar o comando “${command}” do Ruvo. ${message}`;
export const LOAD_FAILED_REJECTED = (command: string, code: string, message: string) =>
  `o Ruvo rejeitou o comando “${command}” (${code}). ${message}`;

export const STATUS_STARTING = "Inicializando o processo RPC do Ruvo…";
export const STATUS_ERROR_DEFAULT = "O processo Ruvo encontrou um erro.";
export const STATUS_DETAIL = " Detalhe: ";
export const STATUS_SUPERSEDED_REJECT = "Outra janela assumiu o runtime do Ruvo.";
export const STATUS_SUPERSEDED =
  "Outra janela do Velmo assumiu o runtime. Reconecte para continuar.";
export const STATUS_ENDED_DEFAULT =
  "A sessão Ruvo foi encerrada. Você pode reconectar manualmente.";
export const STATUS_RECONNECTING = (n: number) => ` Tentando reconectar (${n}/2)…`;
export const RUNTIME_ENDED = "O runtime Ruvo foi encerrado.";

export const ACTIVATE_DETAIL = "Reativando o runtime desta sessão…";
export const ACTIVATE_WAITING = "Aguardando o Ruvo terminar de abrir esta sessão…";
export const ACTIVATE_DONE = "Runtime conectado. Sincronizando o histórico desta sessão…";

export const PROMPT_NOT_READY =
  "A sessão Ruvo não está pronta para receber a mensagem. Reconecte e tente novamente.";
export const PROMPT_TOO_LARGE =
  "O prompt com os anexos passa do limite de 1 MiB por mensagem ao Ruvo e não foi enviado. Reduza o texto ou os anexos.";
export const PROMPT_NO_RUNTIME =
  "O runtime Ruvo ainda não confirmou a sessão ativa. Reconecte antes de enviar.";
export const PROMPT_TAKEN_OVER =
  "O runtime foi assumido por outra janela. A mensagem pode ter sido recebida; verifique o histórico antes de reenviá-la.";

export const ABORT_NO_RUNTIME = "Não há um processo Ruvo ativo para interromper.";
export const ABORT_REQUESTED = "Interrupção solicitada. Aguardando o Ruvo encerrar o turno…";
export const ABORT_CONFIRMED = "O Ruvo confirmou o encerramento da execução.";
export const ABORT_STEP_NAME = "Geração da resposta";
export const ABORT_STEP_SUMMARY = "Turno interrompido antes da resposta ficar completa.";
export const ABORT_KILLED =
  "O Ruvo não concluiu a interrupção via RPC. Encerrei o processo para parar a geração; o histórico local foi preservado. Reconecte para continuar.";
export const ABORT_KILL_FAILED =
  "O Ruvo não confirmou a interrupção e não consegui encerrar o processo: ";

export const DISCONNECT_REJECT = "A sessão Ruvo foi encerrada pelo usuário.";
export const DISCONNECT_DONE = "Sessão encerrada. Você pode reconectar ao mesmo projeto.";

export const FORK_NO_FILE = "O Ruvo não informou o arquivo da sessão original.";
export const FORK_STARTING =
  "Criando uma sessão Ruvo derivada e aguardando o runtime ficar pronto…";
export const FORK_SUPERSEDED = "O fork foi substituído por outra sessão.";
export const FORK_NO_CLONE_FILE = "O Ruvo não informou o arquivo da sessão clonada.";

export const UI_WAITING = (what: string) => `O Ruvo aguarda uma resposta: ${what}`;
export const UI_TITLE_CONFIRM = "Confirmação";
export const UI_TITLE_DEFAULT = "O Ruvo precisa de uma resposta";
export const UI_CONFIRM_WARNING =
  "O Ruvo está aguardando sua confirmação. Nenhuma ação foi aprovada automaticamente.";
export const UI_CONFIRM = "Confirmar";
export const UI_CANCEL = "Cancelar";
export const UI_NOTIFY_DEFAULT = "O Ruvo enviou uma notificação.";
export const UI_URL_INVALID =
  "O Ruvo solicitou uma URL externa inválida; a abertura foi bloqueada.";
export const UI_URL_OPENED = "O Ruvo abriu a URL de autenticação em uma nova aba.";
export const UI_URL_BLOCKED = (url: string) =>
  `O Ruvo solicitou abrir uma URL de autenticação: ${url}`;
export const UI_UNSUPPORTED = (method: string) =>
  `O método de interação “${method}” ainda não é suportado; a solicitação foi cancelada com segurança.`;

export const AUTO_COMPACTION_STEP = "Compactação automática";
export const AUTO_COMPACTION_SUMMARY = "O Ruvo está reduzindo o contexto sem apagar a sessão.";
export const COMPACT_GOAL_MISMATCH =
  "A compactação terminou, mas o checkpoint/critérios do objetivo ativo não bateram com o estado anterior. Confira `/goal status` antes de continuar; pode ser necessário retomar manualmente.";
export const TRANSPORT_LIMIT = "response exceeded the transport limit";

export const OPEN_FOLDER_MISSING =
  "A pasta deste projeto não existe mais. Use “Reassociar pasta” no menu do projeto para apontar a pasta nova e abrir a sessão.";
export const OPEN_UNSAVED_FILE = (name: string) =>
  `O arquivo “${name}” tem alterações não salvas. Salve ou descarte no painel de arquivos antes de trocar de projeto.`;
export const OPEN_COPY_PENDING =
  "A cópia ou o fork ainda está sendo registrado. Aguarde antes de trocar de sessão.";
export const OPEN_MODEL_RESTORE_FAILED = "Não foi possível restaurar o modelo salvo nesta sessão: ";
export const OPEN_PREVIOUS_RESTORED = " A sessão anterior foi restaurada.";
export const OPEN_PREVIOUS_FAILED = ". Também não foi possível restaurar a sessão anterior: ";
export const AUTO_SYNC_RUNNING =
  "A sincronização do Ruvo ainda está em andamento. Tente novamente em alguns segundos.";
export const AUTO_NO_PROJECT = "Não encontrei um projeto disponível para criar a primeira sessão.";
export const AUTO_CONNECT = "Conectar ao Ruvo";
export const AUTO_CONNECT_RETRY = "Tentar conexão novamente";
export const SESSION_REMOVED = "Sessão excluída. Escolha outra sessão ou crie uma nova.";
