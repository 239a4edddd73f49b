// The model picker's and thinking select's texts.

export const PICKER_LABEL = "Modelo";
export const PICKER_TOOLTIP = "Escolher modelo do Ruvo";
export const PICKER_LOADING = "Carregando modelos…";
export const PICKER_CHOOSE = "Escolher modelo";
export const ALL_VENDORS = "Todos os vendors";
export const FAVORITE_MODELS = "Modelos favoritos";
export const FREE_MODELS = "Grátis";
export const SEARCH_PLACEHOLDER = "Buscar modelos…";
export const FAVORITES_GROUP = "Favoritos";
export const FREE_BADGE = "Grátis";
export const EMPTY_FREE = "O Ruvo não confirmou modelos com custo zero nesta instalação.";
export const EMPTY_FILTERED = "Nenhum modelo encontrado.";
export const EMPTY_NONE = "O Ruvo não retornou modelos disponíveis.";
export const REFRESH_LIST = "Atualizar lista";
export const RETRY = "Tentar novamente";
export const FREE_NOTE =
  "Custo zero declarado no catálogo Ruvo. Ainda pode ser necessário conectar o provedor e respeitar limites ou cotas.";
export const AUTO_ENTRY_LABEL = "Roteamento automático";
export const AUTO_ENTRY_DETAIL = "Usar o modelo ou roteamento padrão da instalação";
export const FAVORITE_ADD = "Favoritar";
export const FAVORITE_REMOVE = "Remover dos favoritos";

export const THINKING_LABEL = "Pensamento";
export const THINKING_LEVELS = [
  "off",
  "minimal",
  "low",
  "medium",
  "high",
  "xhigh",
  "max",
  "auto",
] as const;
