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
