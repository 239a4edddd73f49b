// Texts of the application shell, byte for byte.

export const CRASH_LABEL = "VELMO";
export const CRASH_TITLE = "A interface encontrou um problema";
export const CRASH_BODY =
  "Recarregue a página para continuar. Se o envio automático estiver ativado, o Velmo guardou um diagnóstico técnico redigido.";
export const CRASH_RELOAD = "Recarregar";
export const CONTEXT_RENDER = "falha ao renderizar a interface";
export const CONTEXT_WINDOW_ERROR = "erro de interface";
export const CONTEXT_REJECTION = "operação assíncrona";

export const FEEDBACK_DISMISS = "Dispensar";
export const ACTION_ERROR_TITLE = "Ação não concluída";

export const UPDATE_TITLE = (version: string) => `Velmo ${version} está disponível`;
export const UPDATE_BODY = "Baixe a versão atualizada para receber as melhorias mais recentes.";
export const UPDATE_NOTES = "Novidades";
export const UPDATE_DOWNLOAD = "Baixar atualização";
export const UPDATE_OPENING = "Abrindo navegador…";
export const UPDATE_DISMISS_LABEL = "Dispensar aviso de atualização";
export const UPDATE_BAD_LINK = "O link de atualização não é um endereço HTTPS válido.";
export const UPDATE_OPENED = "Link aberto no navegador padrão. Confira a janela para continuar.";
export const UPDATE_OPEN_FAILED = (err: string) =>
  `Não foi possível abrir o navegador para baixar: ${err}`;

export const FAILURE_CAUSE = "Causa: ";
export const FAILURE_DETAILS = "Detalhes técnicos";
export const FAILURE_RETRY_HISTORY = "Tentar carregar novamente";
export const FAILURE_RECONNECT = "Reconectar";
export const HISTORY_RETRY_FAILED = "Não foi possível recuperar o histórico. ";

export const STATUS_THIS_PC = "Este PC · ";
export const STATUS_LOCAL_RUVO = "Ruvo local · ";
export const STATUS_NOT_DETECTED = "não detectado";
export const STATUS_COMPANION = "Companion local · ";
export const SYNC_RUNNING = "Sincronizando biblioteca…";
export const SYNC_DONE = (hhmm: string) => `Sincronizada às ${hhmm}`;
export const SYNC_NONE = "Biblioteca não sincronizada";
export const CONTEXT_LABEL = "Contexto ";
export const CONTEXT_UNAVAILABLE = "indisponível";
export const REPORT_PROBLEM = "Reportar problema";
export const WARNING_ONE = "aviso";
export const WARNING_MANY = "avisos";

export const PERF_TITLE = "Desempenho local";
export const PERF_COPY = "Copiar diagnóstico";
export const PERF_COPIED = "Diagnóstico copiado";
export const PERF_COPY_UNAVAILABLE = "Cópia indisponível neste ambiente";
export const HOST_LABEL_WINDOWS = "Velmo desktop · WebView2";
export const HOST_LABEL_MAC = "Velmo desktop · WebKit";
export const HOST_LABEL_OTHER = "Velmo desktop · WebView";
export const HOST_LABEL_BROWSER = "Navegador";

export const TOGGLE_SIDEBAR = "Projetos e sessões";
export const TOGGLE_PANEL = "Painel lateral";
export const PANEL_VIEWS_LABEL = "Vistas do painel lateral";
export const VIEW_ACTIVITY = "Atividade";
export const TOP_BAR_MORE = "Mais controles";
