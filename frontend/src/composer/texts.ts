// The composer's user texts, verbatim.
export const GUIDANCE_PREFIX = "[Orientação do usuário ao objetivo] ";
export const IMAGES_ONLY_PROMPT = "Analise os arquivos anexados e responda ao pedido.";
export const IMAGES_ONLY_ROUTING = "Analise os arquivos anexados.";
export const ATTACHED_FILES_LINE = "Arquivos anexados: ";

export const FILE_EMPTY = (name: string) => `${name} está vazio.`;
export const FILE_TOO_LARGE = (name: string) => `${name} excede o limite de 12 MB.`;
export const TOTAL_TOO_LARGE = "Os anexos juntos excedem o limite de 24 MB.";
export const TOO_MANY_FILES = "Limite de 8 arquivos por mensagem.";
export const UNSUPPORTED_FORMAT = (name: string) =>
  `${name}: formato não compatível. Use imagem, PDF ou arquivo de texto.`;
export const PDF_TOO_MANY_PAGES = (name: string) =>
  `${name} tem mais de 200 páginas; divida o PDF antes de anexar.`;
export const PDF_NO_TEXT = (name: string) => `${name} não contém texto selecionável para anexar.`;
export const DROP_LISTENER_FAILED = "Não foi possível ativar o arraste de arquivos: ";

export const ATTEMPT_PENDING =
  "Há um envio anterior sem confirmação nesta sessão. Atualize o histórico e resolva esse envio antes de enviar outra mensagem.";
export const ATTEMPT_NOT_STORED =
  "Não enviei a mensagem porque não consegui salvar o registro local de segurança. Verifique o armazenamento deste dispositivo e tente novamente.";
export const ATTEMPT_NOT_CLEARED =
  "A mensagem foi aceita, mas não consegui limpar o registro local de recuperação. Se o app reiniciar, confira o histórico antes de reenviar.";

export const QUEUE_NO_ATTACHMENTS =
  "Arquivos anexados precisam ser enviados agora, não podem entrar na fila.";
export const QUEUE_FULL = "A fila desta sessão chegou ao limite de 20 mensagens.";
export const QUEUE_NOT_STORED =
  "Não adicionei a mensagem à fila porque não consegui salvá-la neste dispositivo. Confira o armazenamento local e tente novamente.";

export const SEND_UNCONFIRMED_TITLE = "Não foi possível confirmar o envio.";
export const SEND_UNCONFIRMED_BODY =
  "O Ruvo pode ter recebido o prompt. Confira o histórico da sessão antes de reenviar para evitar duplicidade. ";
export const SEND_FAILED_TITLE = "A mensagem não foi enviada.";
export const SEND_FAILED_BODY = "O rascunho foi mantido; você pode tentar novamente. ";
export const REFRESH_HISTORY = "Atualizar histórico";
export const HISTORY_CHECKED_ALLOW = "Histórico conferido; permitir reenvio";

export const UNCERTAIN_TITLE = "O envio anterior ficou sem confirmação";
export const UNCERTAIN_BODY =
  "O Ruvo pode ter recebido esta mensagem. Atualize o histórico e confira a conversa antes de decidir; o Velmo não vai reenviar sozinho.";
export const UNCERTAIN_ATTACHMENTS = (n: number) =>
  `Este envio tinha ${n} anexo(s). Reanexe os arquivos originais antes de liberar uma nova tentativa.`;
export const RESOLVE_DELIVERED = "Já aparece no histórico · concluir";
export const RESOLVE_RETRY = "Conferi · liberar reenvio";
export const ATTEMPT_CHANGED =
  "O registro de envio mudou. Atualize a tela e confira o histórico novamente.";
export const RESOLUTION_NOT_STORED =
  "Não consegui salvar a resolução no dispositivo. O envio continua bloqueado para evitar duplicidade.";
export const RESOLVED_DELIVERED =
  "Envio confirmado como já recebido. A fila da sessão foi liberada.";
export const RESOLVED_RETRY =
  "Nova tentativa liberada depois de atualizar o histórico. Revise o rascunho antes de enviar.";

export const QUEUE_MARK_NOT_STORED =
  "Mensagem não enviada: não consegui salvar o estado seguro da fila neste dispositivo. Confira o armazenamento local antes de retomar.";
export const QUEUE_REJECTED =
  "O Ruvo não aceitou a mensagem. Ela continua na fila para nova tentativa. ";
export const QUEUE_UNCONFIRMED =
  "Envio sem confirmação. Confira o histórico antes de retomar para evitar duplicidade. ";
export const QUEUE_FIRST_UNCERTAIN =
  "A primeira mensagem pode já ter sido recebida. Atualize o histórico e confirme explicitamente antes de reenviar.";
export const QUEUE_RETRY_NOT_STORED =
  "Não liberei a repetição: não consegui salvar a confirmação no dispositivo. Confira o armazenamento e tente novamente.";

export const PLACEHOLDER_DISCONNECTED = "Conecte uma sessão para começar";
export const PLACEHOLDER_CONNECTING = "Conectando ao Ruvo…";
export const PLACEHOLDER_GOAL = "Oriente o objetivo em andamento…";
export const PLACEHOLDER_DEFAULT = "Peça uma mudança, revisão ou investigação…";
export const DRAFT_SAVED = "Rascunho salvo neste dispositivo";
export const CHOICE_NOW = "Enviar agora";
export const CHOICE_GUIDE = "Orientar";
export const CHOICE_QUEUE = "Na fila";
export const BUTTON_RETRY = "Reenviar";
export const BUTTON_QUEUE = "Adicionar à fila";
export const BUTTON_GUIDANCE = "Enviar orientação";
export const BUTTON_NOW = "Enviar agora";
export const BUTTON_SEND = "Enviar";
export const BUTTON_STOP = "Parar";
export const MENTION_INDEX_PARTIAL = "Índice parcial: projeto grande.";
export const ATTACH = "Anexar";

// Labels of our own where none is given.
export const REMOVE_ATTACHMENT = (name: string) => `Remover ${name}`;
export const QUEUE_TITLE = "Fila desta sessão";
export const QUEUE_REMOVE = "Remover da fila";
export const QUEUE_RESUME = "Retomar fila";
export const QUEUE_CONFIRM_RETRY = "Liberar repetição";
export const QUEUE_UNCERTAIN_MARK = "sem confirmação";
export const MODE_LABEL = "Modo de envio";
export const PICK_SESSION_FIRST = "Escolha uma sessão antes de enviar uma mensagem.";
export const STILL_OPENING =
  "A sessão ainda está sendo aberta. Aguarde a conexão terminar antes de enviar.";

export const TO_BUILDER = "Transferir o rascunho para um objetivo Builder";
export const OPEN_BUILDER = "Abrir o Builder para definir um objetivo autônomo";
