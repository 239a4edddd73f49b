// Texts of the settings hub, the appearance dialog and the about page, byte for byte.

export const HUB_EYEBROW = "Velmo";
export const HUB_TITLE = "Configurações";
export const HUB_SUBTITLE = "Modelos, integrações e preferências do Velmo.";
export const HUB_FOOTER = "As chaves de cada vendor continuam sob controle do Ruvo.";
export const HUB_DONE = "Concluir";
export const HUB_CATEGORIES_LABEL = "Categorias";

export type HubCategory = "general" | "privacy" | "integrations" | "connection" | "about";
export const CATEGORIES: readonly { id: HubCategory; label: string }[] = [
  { id: "general", label: "Geral" },
  { id: "privacy", label: "Privacidade" },
  { id: "integrations", label: "Integrações" },
  { id: "connection", label: "Conexão e dados" },
  { id: "about", label: "Sobre o Velmo" },
];

// Geral
export const MODELS_TITLE = "Modelos e roteamento";
export const MODELS_HINT = "Use os vendors que o Ruvo já tem disponíveis.";
export const VENDOR_COUNT = (n: number) =>
  `${n} ${n === 1 ? "vendor no catálogo" : "vendors no catálogo"}`;
export const MODEL_COUNT = (n: number) =>
  `${n} ${n === 1 ? "modelo disponível" : "modelos disponíveis"}`;
export const PROVIDER_TOOLTIP = (provider: string, n: number) => `${provider}: ${n} modelos`;
export const MORE_PROVIDERS = (k: number) => `+${k} outros`;
export const NO_PROVIDERS = "Conecte o Ruvo para carregar os providers.";
export const MANAGE_VENDORS = "Gerenciar vendors";
export const CONNECT_VENDOR = "Conectar um vendor";
export const ROUTING_TITLE = "Roteamento automático";
export const ROUTING_ON = "Ativo: o Velmo escolhe entre os modelos permitidos.";
export const ROUTING_OFF =
  "Escolha Vav, um classificador do Ruvo e os provedores que podem ser usados.";
export const ROUTING_EDIT = "Editar";
export const ROUTING_SETUP = "Configurar";
export const CREDENTIALS_NOTE = "Credenciais protegidas pelo Ruvo.";

export const COLLAB_TITLE = "Acesso pelo celular";
export const COLLAB_LABEL = "Compartilhar novas sessões";
export type CollabMode = "off" | "view" | "control";
export const COLLAB_MODES: readonly { id: CollabMode; label: string }[] = [
  { id: "off", label: "Não compartilhar automaticamente" },
  { id: "view", label: "Compartilhar · somente leitura" },
  { id: "control", label: "Compartilhar · leitura e controle" },
];
export const COLLAB_READING = "Lendo preferência do Ruvo…";
export const COLLAB_SAVE = "Salvar no Ruvo";
export const COLLAB_SAVING = "Salvando…";
export const COLLAB_SAVED =
  "Preferência salva no Ruvo. Ela vale para novas sessões interativas; sessões existentes não mudam.";
export const COLLAB_RETRY = "Tentar novamente";

// Privacidade
export const PRIVACY_TITLE = "Privacidade e suporte";
export const PRIVACY_HINT = "Escolha se o Velmo pode enviar falhas técnicas automaticamente.";
export const METRICS_LABEL = "Compartilhar métricas anônimas de uso";
export const METRICS_HINT =
  "Opcional e desativado por padrão. Registra a instalação uma vez e atualiza a atividade diária e a plataforma, sem nome, endereço bruto, prompts, conversas, arquivos ou chaves. Desative quando quiser para parar o envio.";
export const ERRORS_LABEL = "Enviar falhas técnicas automaticamente";
export const ERRORS_HINT =
  "Desativado por padrão. Envia tipo e mensagem do erro, rota e frames técnicos redigidos. Nunca envia prompts, histórico ou conteúdo de arquivos. Você pode desativar quando quiser.";
export const FEEDBACK_UNCONFIGURED =
  "O recebimento ainda não está configurado para esta instalação.";

// Integrações
export const TOOLS_TITLE = "Ferramentas";
export const TOOL_MCP = "Servidores MCP";
export const TOOL_SKILLS = "Skills";
export const TOOL_PIPELINES = "Pipelines";
export const TOOL_APPEARANCE = "Aparência";

// Conexão e dados
export const CONNECTION_TITLE = "Conexão e armazenamento";
export const BINARY_LABEL = "Executável do Ruvo";
export const VERIFY = "Verificar";
export const VERIFYING = "Verificando…";
export const BINARY_HINT = "O caminho só pode ser alterado com a sessão desconectada.";

// Sobre o Velmo
export const ABOUT_PRODUCT = "Velmo";
export const ABOUT_VERSION = (v: string) => `v${v}`;
export const ABOUT_BUILD_LABEL = "Build e ambiente";
export const ABOUT_BUILD = (revision: string, desktop: boolean) =>
  `${revision} · ${desktop ? "Desktop" : "Web/Companion"}`;
export const ABOUT_COMPILED = (when: string) => `Compilada em ${when}.`;
export const CHECK_UPDATE = "Verificar atualização";
export const CHECKING_UPDATE = "Verificando…";
export const UP_TO_DATE = "Você está usando a versão mais recente.";
export const UPDATE_FAILED = (err: string) => `Não foi possível consultar atualizações: ${err}`;
export const NO_UPDATE_ADDRESS = "nenhum endereço de atualização foi configurado nesta compilação.";
export const UPDATE_AVAILABLE = (v: string) => `Velmo ${v} está disponível.`;
export const DOWNLOAD_UPDATE = "Baixar atualização";
export const DOWNLOAD_OPENING = "Abrindo…";
export const DOWNLOAD_TAB_BLOCKED = "O navegador bloqueou a nova aba de download.";
export const DOWNLOAD_FAILED = (err: string) =>
  `Não foi possível abrir o navegador para baixar: ${err}`;

// Aparência
export const APPEARANCE_EYEBROW = "Preferências da interface";
export const APPEARANCE_TITLE = "Aparência";
export const PALETTE_TITLE = "Paleta do Velmo";
export const PALETTE_NOTE = "Grafite, superfície e verde: a paleta do Velmo é fixa.";
export const PALETTE_SWATCHES: readonly { label: string; color: string }[] = [
  { label: "Grafite", color: "var(--graphite)" },
  { label: "Superfície", color: "var(--surface)" },
  { label: "Verde", color: "var(--green)" },
];
export const FONT_SIZE = "Tamanho da fonte";
export const FONT_DECREASE = "Diminuir fonte";
export const FONT_INCREASE = "Aumentar fonte";
export const FONT_RESET = "Restaurar padrão";
export const APPEARANCE_FOOTER =
  "A escala da versão web e a do app desktop são guardadas separadamente.";
