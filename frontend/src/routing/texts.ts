// Auto routing's texts.

export const ROUTER_DOWN = (model: string, err: string) =>
  `O roteador não respondeu. Enviei ao modelo atual (${model}). ${err}`;
export const CURRENT_SESSION = "sessão atual";
export const UNCERTAIN = (pct: number) =>
  `Classificação incerta (${pct}%). Mantive o modelo atual.`;
export const NO_RANKED_MODEL = (category: string) =>
  `Não encontrei modelo autenticado com correspondência inequívoca no ranking ${category}. Mantive o modelo atual.`;
export const NO_TIER_MODEL = (tier: string) =>
  `Não encontrei o modelo configurado para tarefas ${tier}. Mantive o modelo atual.`;
export const ROUTE_FAILED = (err: string) =>
  `Não consegui aplicar a rota automática; a mensagem não foi enviada. ${err}`;
export const WORKERS_FAILED = (err: string) =>
  `Os workers ainda não receberam as regras de roteamento desta sessão. ${err}`;

export const TIER_LABELS = { light: "Leve", standard: "Normal", complex: "Complexa" } as const;
export const ROLE_LABELS = {
  product: "Produto",
  design: "Design e UX",
  planning: "Planejamento",
  implementation: "Implementação",
  frontend: "Frontend",
  backend: "Backend",
  review: "Revisão independente",
  testing: "QA e testes",
  seo: "SEO",
  accessibility: "Acessibilidade",
  security: "Segurança",
  research: "Pesquisa",
  documentation: "Documentação",
} as const;

export const STEP_KEY =
  "Adicione sua chave OpenRouter na seção Vav ou escolha abaixo um modelo de classificação já autenticado no Ruvo.";
export const STEP_MODELS = "Conecte uma sessão Ruvo para carregar os modelos disponíveis.";
export const STEP_PROVIDER = "Escolha o provedor permitido.";
export const STEP_RANKINGS =
  "Atualize os rankings ou escolha os modelos manualmente por complexidade.";
export const STEP_TIERS = "Escolha um modelo para cada faixa de complexidade.";

export const OPTIONS_HINT = (n: number, m: number) =>
  `Mostrando uma seleção variada de ${n} modelos. Busque pelo nome para encontrar os demais ${m}.`;

export const DIALOG_EYEBROW = "ROTEAMENTO DE MODELOS";
export const DIALOG_TITLE = "Modo automático";
export const ENABLE = "Ativar para esta instalação";
export const SAVE_ENABLE = "Salvar e ativar";
export const SAVE_SETTINGS = "Salvar configurações";
export const SAVED_ON = "Roteamento automático ativado para esta instalação.";
export const SAVED_OFF = "Preferências de roteamento salvas. A sessão permanece no modo manual.";
export const SAVE_FAILED =
  "Não consegui salvar as preferências neste dispositivo. Verifique o armazenamento e tente novamente.";
export const STEPS_TITLE = "Para ativar:";

export const VAV_TITLE = "Vav via OpenRouter";
export const KEY_PLACEHOLDER = "Cole sua chave OpenRouter";
export const KEY_REPLACE = "Cole outra chave para substituir";
export const KEY_SAVE = "Salvar chave";
export const KEY_SAVING = "Salvando…";
export const KEY_SAVED =
  "Chave protegida e salva neste computador. Teste a conexão antes de ativar.";
export const KEY_SAVE_FAILED = "Não consegui salvar a chave.";
export const NO_STORAGE_COMPANION =
  "Abra o Velmo instalado neste computador para cadastrar a chave com segurança. O cadastro depende do companion local ativo.";
export const NO_STORAGE_DESKTOP =
  "O armazenamento protegido do sistema (Secret Service) não está disponível. Inicie o chaveiro da sua sessão e abra esta janela novamente.";
export const MARK_ENV = "Credencial local detectada";
export const MARK_CONFIGURED = "Vav configurado";
export const TEST = "Testar Vav";
export const TESTING = "Testando…";
export const TEST_OK = "O Vav respondeu ao teste de conexão.";
export const TEST_FAILED = "O teste de conexão falhou.";
export const REMOVE = "Remover chave salva";
export const REMOVED = "Chave salva removida deste computador.";
export const REMOVE_FAILED = "Não consegui remover a chave.";
export const lastTestLine = (
  tier: string,
  tokens: number | null | undefined,
  cost: number | null | undefined,
  ms: number,
) =>
  `Último teste Vav: faixa ${tier} · ${typeof tokens === "number" ? tokens : "tokens não informados"} · ${
    typeof cost === "number" ? `US$ ${cost.toFixed(6)}` : "custo não informado"
  } · ${ms} ms.`;

export const RANK_TITLE = "Escolha baseada em benchmarks";
export const REFRESH = "Atualizar rankings";
export const REFRESHING = "Atualizando…";
export const MODE_RANK = "Selecionar pelo ranking";
export const MODE_MANUAL = "Escolher manualmente";
export const PRIORITY = "Prioridade";
export const OBJECTIVES = {
  balanced: "Equilíbrio entre qualidade e custo",
  quality: "Melhor posição no benchmark",
  "lowest-cost": "Menor preço publicado",
  fastest: "Menor latência publicada",
} as const;
export const BALANCED_NOTE =
  "Equilíbrio: 75% posição no benchmark e 25% preço relativo entre os modelos disponíveis.";
export const CATALOG_STALE = "Catálogo desatualizado";
export const CATALOG_FRESH = "Catálogo atualizado";
export const CATALOG_SOURCE = "OpenRouter / índices Artificial Analysis";
export const NO_CATALOG = "Sem rankings salvos. Cadastre o Vav e atualize os rankings.";
export const REFRESH_FAILED = (err: string) =>
  `Falha ao atualizar: ${err}. Mantive o último catálogo salvo.`;
export const PREVIEW = [
  ["coding", "Programação"],
  ["agentic", "Tarefas com ferramentas"],
  ["intelligence", "Raciocínio geral"],
] as const;
export const PREVIEW_RANK = (rank: number, n: number) => `Posição #${rank} · ${n} disponível(is)`;
export const PREVIEW_NONE = "Sem modelo compatível neste escopo";

export const FALLBACK_TITLE = "Fallback do classificador";
export const FALLBACK_NONE = "Sem fallback do Ruvo";
export const SCOPE_TITLE = "Quais modelos podem receber pedidos?";
export const SCOPE_ALL = "Vários provedores";
export const SCOPE_ONE = "Um provedor";
export const PROVIDER = "Provedor";
export const TIERS_TITLE = "Escolha o modelo por complexidade";
export const CHOSEN_COUNT = (n: number) =>
  `${n} ${n === 1 ? "modelo escolhido" : "modelos escolhidos"}`;
export const SEARCH = "Buscar modelo por nome ou provedor";
export const TIER_HINTS = {
  light: "Ajustes pequenos e perguntas diretas",
  standard: "Trabalho normal de projeto e código",
  complex: "Arquitetura, depuração difícil e tarefas longas",
} as const;
export const ROLES_TITLE = "Especializar modelos por papel";
export const ROLE_DEFAULT = "Usar faixa ou ranking";
export const ROLES_DESKTOP_NOTE =
  "Nesta janela os modelos por papel ficam salvos e visíveis; os workers paralelos os recebem pelo companion.";

export const NOTES_TITLE = "Como funciona";
export const NOTE_THINKING =
  "O nível de pensamento acompanha a faixa: baixo para tarefas leves, médio para as normais e alto para as complexas, ajustado ao que cada modelo aceita.";
export const NOTE_PRIVACY =
  "Só o novo pedido vai ao classificador; o histórico da conversa não é enviado.";
export const HISTORY_COUNT = (n: number) => `${n} decisões recentes`;
export const HISTORY_SOURCES = (vav: number, ruvo: number, none: number) =>
  `Vav ${vav} · fallback do Ruvo ${ruvo} · sem classificador ${none}`;
export const HISTORY_COST = (tokens: number, cost: number) =>
  `${tokens} tokens do roteador · US$ ${cost.toFixed(4)}`;
export const HISTORY_MANUAL = " · manual";
export const HISTORY_CANDIDATES = (n: number, date: string) =>
  `${n} ${n === 1 ? "candidato" : "candidatos"} · catálogo de ${date}`;

export const SWITCH_LABEL = "Auto";
export const SWITCH_ON = "ligado";
export const SWITCH_OFF = "manual";
export const SWITCH_TITLE = "Roteamento automático de modelos";
