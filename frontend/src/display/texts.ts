// The display's own texts.
export const READY_EYEBROW = "Sessão pronta";
export const READY_TITLE = "O que vamos construir?";
export const EXAMPLE_PROMPTS = [
  "Explique a estrutura deste projeto e onde começar.",
  "Encontre e corrija o teste que está falhando.",
  "Revise as mudanças ainda não commitadas.",
] as const;
export const FIRST_EYEBROW = "Primeiro acesso";
export const FIRST_TITLE = "Conecte o Ruvo ao seu projeto";
export const AUTO_CONNECTING = "Conectando automaticamente ao Ruvo…";
export const PREPARING = "Preparando uma sessão e conectando ao Ruvo…";
export const INSTALL_OFFICIAL = "Instalar Ruvo oficial";
export const POINT_AT_BINARY = "Informar o caminho do executável";
export const AGENT_MISSING =
  "O Ruvo não está instalado neste computador. Instale a versão oficial ou informe onde está o executável em Conexão avançada.";
export const DETAILS = "Detalhes técnicos";
export const AUTO_UNAVAILABLE = "A conexão automática não está disponível.";
export const JUMP_LATEST = "Ir para a resposta mais recente";
export const NEW_CONTENT = "Novo conteúdo abaixo";
export const FORK = "Criar fork a partir daqui";
export const IMAGE_ALT = "Imagem da mensagem";
export const REMOTE_IMAGE = "Imagem externa:";
export const loadEarlier = (n: number) => `Carregar ${n} mensagens anteriores`;
export const showing = (shown: number, total: number) => `Mostrando ${shown} de ${total}`;
export const lastAnswer = (t: string) => `Última resposta em ${t}`;
export const span = (t: string) => `Conversa de ${t}`;

export const PATH_OUTSIDE_PROJECT =
  "Esse arquivo está fora do projeto aberto; mostrei a localização no gerenciador de arquivos.";

export const ACTIVITY_TITLE = "Atividade";
export const SUBAGENTS_TITLE = "Agentes delegados";
export const SUBAGENTS_LIVE = "Ao vivo";
export const SUBAGENTS_POLL = "Consulta";
export const SUBAGENTS_ERROR = "Não foi possível consultar os subagentes: ";
export const SUBAGENTS_EMPTY =
  "Nenhum subagente ativo nesta sessão. O painel atualiza durante a execução.";
export const TRANSCRIPT_OPEN = "Ver transcript";

export const CONTEXT_TITLE = "Contexto";
export const tokensInUse = (n: number) =>
  `${new Intl.NumberFormat("pt-BR").format(n)} tokens em uso`;
export const COMPACT = "Compactar agora";
export const COMPACTING = "Compactando…";
export const AUTO_COMPACTION = "Auto-compactação";
export const EXPLAINER = [
  [
    "Histórico da sessão",
    "tudo o que foi dito e feito nesta sessão, salvo no catálogo; compactar não o apaga.",
  ],
  [
    "Contexto atual",
    "a parte do histórico que o modelo lê a cada resposta; compactar resume esta parte.",
  ],
  ["Memória durável", "as preferências e notas que o Ruvo guarda entre sessões."],
] as const;
export const DIAGNOSTICS_TITLE = "Diagnóstico do processo";
export const SENT_IMAGE = "Imagem anexada";
