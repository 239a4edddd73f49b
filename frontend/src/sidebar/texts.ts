// Texts of the project and session sidebar, byte for byte.
import type { CatalogPreferences } from "../storage/catalog";

export const SESSION_SORT_LABELS: [CatalogPreferences["sessionSort"], string][] = [
  ["updated_desc", "Última atividade · recentes primeiro"],
  ["updated_asc", "Última atividade · antigas primeiro"],
  ["created_desc", "Criação · mais novas primeiro"],
  ["created_asc", "Criação · mais antigas primeiro"],
  ["title_asc", "Nome · A–Z"],
  ["title_desc", "Nome · Z–A"],
];
export const DATE_RANGE_LABELS: [CatalogPreferences["dateRange"], string][] = [
  ["all", "Qualquer período"],
  ["today", "Últimas 24 horas"],
  ["7d", "Últimos 7 dias"],
  ["30d", "Últimos 30 dias"],
];
export const DATE_FIELD_LABELS: [CatalogPreferences["dateField"], string][] = [
  ["session_updated", "Atividade da sessão"],
  ["session_created", "Criação da sessão"],
  ["project_updated", "Atividade do projeto"],
  ["project_created", "Criação do projeto"],
];
export const ORIGIN_FILTER_LABELS: [CatalogPreferences["originFilter"], string][] = [
  ["all", "Todas as origens"],
  ["roruvo", "Criadas no Velmo"],
  ["ruvo", "Terminal Ruvo"],
  ["unknown", "Origem não identificada"],
];
export const VIEW_LABELS: [CatalogPreferences["view"], string][] = [
  ["projects", "Projetos e sessões"],
  ["projects_by_day", "Projetos por dia"],
  ["sessions", "Sessões por pasta e origem"],
];
export const SCOPE_LABELS: [CatalogPreferences["scope"], string][] = [
  ["all", "Projetos e sessões"],
  ["projects", "Projetos"],
  ["sessions", "Sessões"],
];
export const label = <K extends string>(table: [K, string][], key: K): string =>
  table.find(([k]) => k === key)?.[1] ?? key;

export const ORIGIN_GROUP_HEADINGS = {
  ruvo: "Importadas do Ruvo",
  roruvo: "Criadas no Velmo",
  unknown: "Origem não identificada",
} as const;
export const ORIGIN_ROW_LABELS = {
  ruvo: "Terminal Ruvo",
  roruvo: "Velmo",
  unknown: "Origem não identificada",
} as const;

export const TODAY = "Hoje";
export const YESTERDAY = "Ontem";
export const AGE_NOW = "agora";

export const LIBRARY = "Biblioteca";
export const LOADING = "Carregando projetos e sessões…";
export const projectsCount = (n: number) => `${n} ${n === 1 ? "projeto" : "projetos"}`;
export const sessionsCount = (n: number) => `${n} ${n === 1 ? "sessão" : "sessões"}`;
export const ADD_PROJECT = "Adicionar pasta como projeto";
export const MANAGE_FOLDERS = "Gerenciar pastas de sessões Ruvo";
export const SYNC_ALL = "Sincronizar todas as sessões do Ruvo";
export const SEARCH = "Buscar projeto ou sessão";
export const CLEAR_SEARCH = "Limpar busca";
export const SYNCING = " Lendo sessões do Ruvo…";
export const SYNC_FAILED = (err: string) =>
  `Não foi possível sincronizar as sessões do Ruvo automaticamente: ${err}. Use o botão de atualização para tentar de novo.`;
export const SYNC_IN_PROGRESS =
  "A sincronização do Ruvo ainda está em andamento. Tente novamente em alguns segundos.";

export const PINNED = "Fixados";
export const PINNED_HINT_BEFORE = "Use o menu ";
export const PINNED_HINT_AFTER = " de um projeto ou sessão para fixar aqui.";
export const PROJECTS = "Projetos";
export const PROJECTS_HINT = "Adicionados mais recentemente";
export const RECENTS = "Sessões recentes";
export const SESSIONS = "Sessões";
export const SHOW_ALL = (n: number) => `Ver todas as ${n} sessões`;
export const SHOW_LESS = "Mostrar menos";
export const DAY_GROUP_PROJECTS = (n: number) => `${n} projetos`;
export const UNAVAILABLE_FOLDERS = "Pastas indisponíveis";
export const UNAVAILABLE_COUNTS = (n: number, m: number) => `${n} pastas · ${m} sessões`;
export const FOLDER_MISSING = "Pasta indisponível";
export const FOLDER_MISSING_PREFIX = "Pasta indisponível · ";
export const ARCHIVED_PROJECT = "Arquivado";
export const ARCHIVED_SESSION = "Arquivada";
export const CURRENT = "Atual · ";
export const WORKING = "Velmo está trabalhando neste projeto";
export const SETTINGS = "Configurações";
export const DEFAULT_PROJECT_NAME = "Ambiente local";
export const CHECKING_AGENT = "Verificando instalação do Ruvo…";
export const AGENT_NOT_FOUND = "Ruvo não detectado";
export const NEW_SESSION = "Nova sessão";
export const NEW_SESSION_IN = (name: string) => `Nova sessão em ${name}`;
export const PICK_FOLDER_FIRST = "Escolha uma pasta para começar";
export const tooltipMessages = (count: number, when: string) => `${count} mensagens · ${when}`;
export const TOOLTIP_ARCHIVED = " · Arquivada";

export const LIBRARY_UNAVAILABLE = "Biblioteca indisponível";
export const LIBRARY_UNAVAILABLE_HINT = "Não foi possível carregar projetos e sessões.";
export const RETRY = "Tentar novamente";
export const SESSIONS_UNAVAILABLE = "Sessões indisponíveis";
export const SESSIONS_UNAVAILABLE_HINT = "Tente sincronizar as sessões do Ruvo.";
export const EMPTY_PROJECTS_SEARCH = "Nenhum projeto corresponde à busca";
export const EMPTY_PROJECTS_FILTERS = "Nenhum projeto com esses filtros";
export const EMPTY_PROJECTS = "Nenhum projeto";
export const EMPTY_SESSIONS_SEARCH = "Nenhuma sessão corresponde à busca";
export const EMPTY_SESSIONS_FILTERS = "Nenhuma sessão com esses filtros";
export const EMPTY_SESSIONS = "Nenhuma sessão recente";
export const HINT_ADJUST = "Limpe a busca ou ajuste os filtros para ver mais resultados.";
export const HINT_ADD_FOLDER = "Adicione uma pasta para começar.";
export const HINT_CREATE_SESSION = "Crie uma sessão ou sincronize as sessões do Ruvo.";

export const FILTERS_TITLE = "Filtros da biblioteca";
export const FILTERS_DESCRIPTION = "Refine as listas sem perder a ordenação.";
export const FILTER_SCOPE = "Pesquisar em";
export const FILTER_ORIGIN = "Origem das sessões";
export const FILTER_PERIOD = "Período";
export const FILTER_DATE_FIELD = "Usar a data de";
export const FILTER_ARCHIVED = "Incluir projetos e sessões arquivados";
export const CLEAR_FILTERS = "Limpar filtros";
export const DONE = "Concluir";
export const FILTERS_BUTTON = "Filtros";
export const FILTERS_ACTIVE = (n: number) => `Filtros (${n} ativos)`;
export const CHIP_ARCHIVED = "Arquivados";
export const CHIP_CLEAR = "Limpar";
export const ORDER_TITLE = "Organização e ordenação";
export const ORDER_PROJECTS = "Projetos";
export const ORDER_PROJECTS_NEWEST = "Mais novos no topo";
export const ORDER_PROJECTS_NOTE = "A pasta recém-adicionada aparece primeiro.";
export const ORDER_SESSIONS_BY = "Ordenar sessões por";
export const ORDER_VIEW = "Visualização";
export const ORDER_GROUP = "Agrupar recentes por dia";
export const ORDER_TITLE_NOTE = "A ordem por nome usa uma lista única.";
export const ORDER_NOTE = "A ordenação vale em todas as listas de sessões.";

export const PROJECT_MENU = (name: string) => `Ações do projeto ${name}`;
export const SESSION_MENU = (title: string) => `Ações da sessão ${title}`;
export const PIN_PROJECT = "Fixar projeto";
export const UNPIN_PROJECT = "Desafixar projeto";
export const IMPORT_SESSIONS = "Importar sessões do Ruvo";
export const RENAME_PROJECT = "Renomear projeto";
export const REPOINT_FOLDER = "Reassociar pasta";
export const ARCHIVE_PROJECT = "Arquivar projeto";
export const RESTORE_PROJECT = "Restaurar projeto";
export const REMOVE_FROM_CATALOG = "Excluir do catálogo";
export const GOAL_HINT_RENAME = "Pause ou pare o objetivo antes de alterar a identidade do projeto";
export const GOAL_HINT_FOLDER = "Pause ou pare o objetivo antes de alterar a pasta do projeto";
export const GOAL_HINT_ARCHIVE = "Pause ou pare o objetivo antes de arquivar o projeto";
export const GOAL_HINT_REMOVE = "Pause ou pare o objetivo antes de remover o projeto";
export const PIN_SESSION = "Fixar sessão";
export const UNPIN_SESSION = "Desafixar sessão";
export const DUPLICATE_SESSION = "Duplicar sessão";
export const FORK_SESSION = "Fork com linhagem";
export const ARCHIVE_SESSION = "Arquivar sessão";
export const RESTORE_SESSION = "Restaurar sessão";
export const RENAME_SESSION = "Renomear sessão";

export const FOLDERS_EYEBROW = "BIBLIOTECA RUVO";
export const FOLDERS_TITLE = "Pastas de sessão";
export const FOLDERS_TEXT_BEFORE = "Adicione diretórios usados com ";
export const FOLDERS_TEXT_CODE = "--session-dir";
export const FOLDERS_TEXT_AFTER =
  ". O Velmo inclui essas pastas nas sincronizações automáticas e manuais.";
export const FOLDERS_REMOVE = "Parar de sincronizar esta pasta";
export const FOLDERS_EMPTY =
  "Nenhuma pasta extra. As pastas padrão e os perfis configurados do Ruvo já são sincronizados.";
export const FOLDERS_FIELD = "Pasta absoluta de sessões";
export const FOLDERS_PICK = "Escolher";
export const FOLDERS_CLOSE = "Fechar";
export const FOLDERS_ADD = "Adicionar e sincronizar";
export const FOLDERS_BUSY = "Sincronizando…";
export const FOLDER_NOT_ABSOLUTE = "Informe o caminho absoluto da pasta de sessões.";
export const FOLDER_TOO_LONG = "O caminho ultrapassa o limite de 2.048 caracteres.";
export const FOLDER_DUPLICATE = "Esta pasta já está cadastrada.";
export const FOLDER_LIMIT = "O limite de 32 pastas extras foi atingido.";
export const FOLDER_ADDED = (imported: number, matched: number) =>
  `Pasta adicionada. ${imported} sessões novas importadas; ${matched} sessões encontradas.`;
export const FOLDER_SYNC_FAILED = (err: string) =>
  `Pasta salva, mas a sincronização falhou: ${err}`;
export const FOLDER_REMOVED =
  "Pasta removida das próximas sincronizações. As sessões já importadas continuam no catálogo.";
