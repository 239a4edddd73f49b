// The usage view's and the quota chip's texts.
export const VIEW_USAGE = "Uso por vendor";
export const EYEBROW = "Capacidade";
export const REFRESH = "Atualizar uso";
export const UPDATED_AT = (hhmm: string) => `Atualizado às ${hhmm}`;
export const STALE_AT = (hhmm: string) => `Último dado válido às ${hhmm}`;
export const VENDOR_COUNT = (n: string, one: boolean) => `${n} ${one ? "vendor" : "vendors"}`;
export const WITHOUT_ENDPOINT = " sem endpoint de quota.";

export const CRITICAL_COUNT = "esgotados ou críticos";
export const WARNING_COUNT = "perto do limite";
export const SEE_LIMITS = "Ver limites";
export const SEE_VENDORS = "Ver vendors";
export const NONE = "Nenhum";

export const FILTER_LABEL = "Filtro";
export const SEARCH_LABEL = "Buscar vendor ou limite";
export const FILTERS = {
  all: "Todos",
  critical: "Críticos · ≥95%",
  warning: "Atenção · ≥80%",
  rest: "Demais limites",
  none: "Sem percentual",
} as const;

export const LIMIT_ONE = "limite";
export const LIMIT_MANY = "limites";
export const SOME_EXHAUSTED = (k: number, n: number) => `${k}/${n} esgotados`;
export const ALL_EXHAUSTED = "Limites esgotados";
export const NO_DATA = "Sem dados";
export const ONE_CRITICAL = "1 limite crítico";
export const ATTENTION = "Atenção";
export const OK = "OK";
export const PRESSURE_TIP = (exhausted: number, critical: number, warning: number, n: number) =>
  `${exhausted} esgotados, ${critical} críticos (≥95%), ${warning} em atenção (≥80%) de ${n}`;

export const EXHAUSTED = "Esgotado";
export const USED_REMAINING = (used: string, left: string) => `${used}% usado · ${left}% restante`;
export const RESET_UNKNOWN = "reset não informado";
export const RESET_MINUTES = (m: number) => `reset em ${m}min`;
export const RESET_HOURS = (h: number) => `reset em ${h}h`;
export const RESET_DAYS = (d: number) => `reset em ${d}d`;

export const LOADING = "Lendo limites";
export const FAILED = "Não foi possível ler as cotas";
export const RETRY = "Tentar novamente";
export const NO_MATCH = "Nenhum resultado";
export const NO_MATCH_HINT = "Tente outro vendor, nome de limite ou filtro.";
export const NO_LIMITS = "Nenhum limite disponível";
export const NO_LIMITS_HINT = "O vendor pode usar API key sem endpoint de quota.";

export const CHIP_EXHAUSTED = "Esgotada";
export const CHIP_EXHAUSTED_LONG = "Cota esgotada";
export const CHIP_NA = "Uso n/d";
export const CHIP_NA_SHORT = "n/d";
export const CHIP_NO_PERCENT = "Uso sem percentual";
export const CHIP_UNAVAILABLE = "Uso indisponível";
export const CHIP_LEFT = (left: string) => `${left}% restante`;
export const CHIP_USED = (used: string) => `${used}% usado`;
export const CHIP_TIP_END = "É a quota do vendor; ele pode compartilhar limites entre modelos.";

export const HISTORY_TITLE = "Consumo registrado nesta instalação";
export const TURN_ONE = "turno";
export const TURN_MANY = "turnos";
export const TASK_ONE = "tarefa da factory";
export const TASK_MANY = "tarefas da factory";
export const TOKENS_REPORTED = (n: string) => `${n} tokens informados`;
export const COST_REPORTED = (x: string) => `US$ ${x} reportados`;
export const COST_UNKNOWN = "Custo não informado pelo Ruvo";
export const CLEAR_HISTORY = "Limpar histórico local";
export const CLEAR_ASK = "Apagar este histórico local?";
export const CLEAR_CONFIRM = "Apagar";
export const CLEAR_CANCEL = "Cancelar";
export const HISTORY_EMPTY =
  "O Roruvo começa a contar quando o Ruvo informa o uso de uma resposta ou worker. O uso anterior não é reconstruído.";

/** Vendor display names; other providers show their id. */
export const VENDOR_NAMES: Record<string, string> = {
  anthropic: "Anthropic",
  "openai-codex": "OpenAI Codex",
  "google-antigravity": "Google Antigravity",
  "xai-oauth": "xAI / Grok",
  cursor: "Cursor",
  devin: "Devin",
  openrouter: "OpenRouter",
};
