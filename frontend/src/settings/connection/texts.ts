// Texts of the connection card, byte for byte.
export const CARD_TITLE = "Conexão com o Ruvo";
export const STATUS_LABELS: Record<string, string> = {
  desconectado: "Desconectado",
  iniciando: "Conectando",
  pronto: "Pronto",
  executando: "Executando",
  erro: "Atenção",
};
export const STATUS_PROBING = "Verificando";
export const VERSION_PROBING = "…";
export const VERSION_LOCAL = "local";
export const NOT_FOUND_PREFIX = "Ruvo não encontrado.";
export const NOT_FOUND_SHOWN =
  "Ruvo não encontrado. Instale-o ou informe o caminho em Conexão avançada.";
export const DETAILS = "Detalhes técnicos";
export const END_SESSION = "Encerrar sessão";
export const GOAL_RUNNING =
  "Há um objetivo em execução. Pause ou pare o /goal antes de encerrar esta sessão.";
export const INSTALL = "Instalar Ruvo";
export const CONNECT = "Conectar sessão";
export const CONNECT_PROBING = "Verificando Ruvo…";
export const CONNECT_STARTING = "Conectando";
export const WAIT_TURN = "Aguarde o turno terminar antes de reconectar as ferramentas.";
export const NEED_SESSION = "Adicione um projeto e escolha uma sessão antes de conectar.";
export const SETTINGS = "Configurações de conexão e modelos";
export const CLOSE = "Fechar";
export const PATH_LABEL = "Caminho do executável do Ruvo";
export const VERIFY = "Verificar";
/** The part of the card where the executable is typed, as the not-found advice names it. */
export const ADVANCED = "Conexão avançada";

export const INSTALL_PREPARING = "Preparando instalação…";
export const INSTALL_FAILED = "Não foi possível instalar o Ruvo.";
export const INSTALL_NO_BINARY = "A instalação terminou sem um binário válido.";
export const STAGE_LABELS: Record<string, string> = {
  checking: "Verificando release…",
  verifying: "Validando binário…",
  installing: "Instalando binário…",
  done: "Ruvo instalado",
};
export const DOWNLOADING = "Baixando Ruvo…";
export const DOWNLOADING_PERCENT = (p: number) => `Baixando Ruvo… ${p}%`;
export const INSTALLING_NO_PROGRESS = "Instalando Ruvo…";
