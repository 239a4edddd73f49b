// The manager dialogs' and the "Skills e MCP" card's texts.

export const SCOPE_USER = "Todos os projetos · usuário";
export const SCOPE_PROJECT = "Somente projeto atual";
export const SCOPE_CARD_PROJECT = "Projeto atual";
export const SCOPE_CARD_USER = "Todos os projetos";
export const GROUP_USER = "Usuário";
export const GROUP_USER_ALL = "Usuário · todos os projetos";
export const GROUP_PROJECT = "Projeto atual";
export const CHOOSE = "Escolher";
export const LOADING_FAILED = "Não foi possível carregar a lista";
export const TRY_AGAIN = "Tentar novamente";

// MCP
export const MCP_EYEBROW = "Integrações locais";
export const MCP_TITLE = "Servidores MCP";
export const MCP_INTRO =
  "Veja as configurações MCP do Ruvo e cadastre servidores para o usuário ou para este projeto. Segredos não aparecem na lista.";
export const MCP_TAB_LIST = "Configurados";
export const MCP_TAB_ADD = "Adicionar MCP";
export const MCP_TAB_IMPORT = "Importar";
export const MCP_REFRESH = "Atualizar arquivos locais";
export const MCP_LOADING = "Lendo configurações MCP…";
export const mcpRead = (n: number) => `${n} configurações lidas`;
export const MCP_ON = "Ativo na config";
export const MCP_OFF = "Desativado";
export const mcpExecutable = (e: string) => `Executável: ${e}`;
export const MCP_CREDENTIALS = "Credenciais definidas";
export const ENABLE = "Ativar";
export const DISABLE = "Desativar";
export const MCP_REMOVE = "Remover configuração";
export const MCP_UNMANAGED = "Arquivo gerenciado fora do Velmo";
export const MCP_EMPTY = "Nenhum MCP nestes arquivos";
export const MCP_FIRST = "Cadastrar primeiro MCP";
export const mcpDisabled = (name: string) => `${name}: desativado.`;
export const mcpEnabled = (name: string) => `${name}: ativado.`;
export const MCP_REMOVE_TITLE = "Remover configuração MCP?";
export const mcpRemoveBody = (name: string, source: string) =>
  `“${name}” será removido de ${source}. O pacote ou binário instalado não será removido.`;
export const MCP_REMOVE_CONFIRM = "Remover MCP";
export const CANCEL = "Cancelar";
export const mcpRemoved = (name: string) => `Configuração de ${name} removida.`;
export const MCP_LIST_RUVO = "Listar no Ruvo";
export const MCP_LISTING = "Consultando…";
export const MCP_FOOTER =
  "Alterações ficam no arquivo local. Recarregue para aplicar à sessão atual.";
export const MCP_RELOAD = "Recarregar MCPs";
export const MCP_RELOADING = "Aplicando…";
export const MCP_RUVO_RESULT = "Resultado do Ruvo";
export const MCP_NAME = "Nome do servidor";
export const MCP_SCOPE = "Escopo";
export const MCP_TRANSPORT = "Transporte";
export const MCP_TRANSPORTS = [
  { id: "stdio", label: "Local · stdio" },
  { id: "http", label: "Remoto · HTTP" },
  { id: "sse", label: "Remoto · SSE (legado)" },
] as const;
export const MCP_TIMEOUT = "Timeout · ms";
export const MCP_COMMAND = "Comando";
export const MCP_ARGS = "Argumentos · um por linha";
export const MCP_CWD = "Diretório de trabalho · opcional";
export const MCP_ENV = "Variáveis de ambiente · uma por linha";
export const MCP_URL = "URL do endpoint";
export const MCP_HEADERS = "Cabeçalhos HTTP · um por linha";
export const MCP_SECRET_HINT =
  "Prefira referências como ${NOME_DA_VARIAVEL} em vez de colar segredos.";
export const MCP_SAVE = "Cadastrar MCP";
export const MCP_SAVING = "Salvando…";
export const MCP_SAVED =
  "MCP cadastrado. O Ruvo atualiza as ferramentas ao recarregar ou iniciar a próxima sessão.";
export const MCP_PRESET_NOTE =
  "Preset oficial do Playwright MCP: Chromium visível, com perfil separado. Ele será controlado pelo Ruvo; copie a URL da prévia para pedir a navegação.";
export const MCP_IMPORT_INTRO = "Importe sem mexer na origem";
export const MCP_IMPORT_TARGET = "Destino no Ruvo";
export const MCP_IMPORT_SOURCE = "Arquivo de origem";
export const MCP_READ_FILE = "Ler arquivo";
export const MCP_SOURCE_HINT = "Por exemplo ~/.codex/config.toml";
export const MCP_SOURCE_BLANK = "Escolha o arquivo de configuração de MCP.";
// Marks after a candidate's name, each drawn after a " · " separator.
export const MCP_EXISTS = "já existe no destino";
export const MCP_MAY_HOLD_CREDENTIALS = "pode conter credenciais";
export const MCP_IMPORT_EMPTY = "Nenhum servidor encontrado";
export const MCP_IMPORT_EMPTY_BODY = "Esse arquivo não contém servidores MCP reconhecidos.";
export const MCP_IMPORT = "Importar selecionados";
export const MCP_IMPORTING = "Importando…";
export const mcpSelected = (n: number) =>
  `${n} selecionado(s) · conflitos serão ignorados, nunca sobrescritos`;
export const MCP_CREDENTIALS_TITLE = "Importar referências de credenciais?";
export const MCP_CREDENTIALS_BODY =
  "Um ou mais servidores incluem variáveis de ambiente ou cabeçalhos que podem apontar para credenciais. Os valores não serão exibidos e o arquivo de origem não será alterado. Quer copiar essas configurações para o Ruvo local?";
export const MCP_CREDENTIALS_CONFIRM = "Importar referências";
export const MCP_PICKER = "Configuração MCP";

// Skills
export const SKILL_EYEBROW = "Biblioteca local";
export const SKILL_TITLE = "Gerenciador de skills";
export const SKILL_TAB_LIST = "Instaladas";
export const SKILL_TAB_IMPORT = "Importar skills";
export const SKILL_REFRESH = "Atualizar lista de skills";
export const SKILL_LOADING = "Lendo skills do Ruvo…";
export const SKILL_ON = "Ativa";
export const SKILL_OFF = "Desativada";
export const importedFrom = (source: string) => `Importada de ${source}`;
export const NO_LICENSE = " · licença não identificada";
export const SKILL_EMPTY = "Nenhuma skill local encontrada";
export const SKILL_DISABLE = "Desativar até reativar";
export const SKILL_ENABLE = "Reativar skill";
export const skillToggled = (name: string, enabled: boolean) =>
  `${name} ${enabled ? "ativada" : "desativada"}. A alteração vale na próxima sessão Ruvo.`;
export const rollbackTo = (version: string | null | undefined) =>
  version ? `Reverter para v${version}` : "Reverter para a versão anterior";
export const rolledBack = (name: string, version: string | null | undefined) =>
  `${name} voltou para a versão ${version || "anterior"}. A descoberta ocorre na próxima sessão Ruvo.`;
export const DEV_PACK_TITLE = "Pack Velmo · Desenvolvimento com qualidade";
export const DEV_PACK_FOLDER = "velmo-development-quality";
export const DEV_PACK_ADDED = "Já adicionado";
export const DEV_PACK_ENABLE = "Ativar na próxima sessão";
export const DEV_PACK_ADD = "Adicionar pack";
export const devPackEnabled = (name: string) =>
  `Pack ${name} ativado. A descoberta ocorre na próxima sessão Ruvo.`;
export const devPackInstalled = (pack: string, path: string) =>
  `Pack ${pack} adicionado em ${path}. A descoberta ocorre na próxima sessão Ruvo.`;
export const devPackPreserved = (folder: string) =>
  `Uma skill com o nome ${folder} já existe e foi preservada. Confira a lista antes de editar.`;
export const BRIVO_TITLE = "Pack Brivo · papéis especializados";
export const BRIVO_BODY =
  "18 skills selecionadas do Dev Team Kit Brivo, fixadas à revisão de origem e acompanhadas de LICENSE e NOTICE.";
export const BRIVO_REVIEW = "Revisar pack";
export const brivoReady = (pack: string) =>
  `Pack ${pack} pronto. Revise as skills e os diffs antes de importar.`;
export const SKILL_IMPORT_TARGET = "Destino das skills";
export const SKILL_SOURCE = "Pasta de origem";
export const SKILL_SCAN = "Escanear";
export const SKILL_SOURCE_HINT = "Por exemplo ~/.claude/skills ou ~/.codex/skills";
export const SKILL_SOURCE_BLANK = "Escolha a pasta de origem das skills.";
export const SKILL_PREVIEWING = "Lendo SKILL.md e preparando prévia…";
export const UNVERIFIED_REVISION = " (não verificada remotamente)";
export const DEPENDENCIES_NOTE = ". O Velmo não as instala automaticamente.";
export const EXECUTABLES_NOTE = ". Importar o pack não os executa.";
export const lockNote = (lock: string) =>
  `Lock SHA-256: ${lock}. A importação confere manifesto e skills antes e depois da cópia.`;
export const changes = (a: number, c: number, r: number) =>
  `Alterações: +${a} novos · ~${c} modificados · −${r} removidos`;
export const UP_TO_DATE = " em dia";
export const SKILL_IMPORT_EMPTY = "Nenhuma skill encontrada";
export const SKILL_IMPORT_EMPTY_BODY = "Esperava pastas no formato nome-da-skill/SKILL.md.";
export const SKILL_IMPORT = "Importar / atualizar";
export const SKILL_IMPORTING = "Aplicando…";

// Pipelines
export const PIPE_EYEBROW = "Programas";
export const PIPE_TITLE = "Gerenciador de pipelines";
export const PIPE_TAB_LIST = "Importados";
export const PIPE_TAB_IMPORT = "Importar programa";
export const PIPE_REFRESH = "Atualizar lista de pipelines";
export const PIPE_LOADING = "Lendo pipelines importados…";
export const steps = (n: number) => `${n} step(s)`;
export const PIPE_RUN = "Executar";
export const PIPE_REMOVE = "Remover a cópia importada";
export const PIPE_EMPTY = "Nenhum pipeline importado";
export const PIPE_EMPTY_BODY = "Importe um arquivo .json com o schema de programa do Velmo.";
export const quoted = (name: string) => `"${name}"`;
export const PIPE_REMOVED = " removido.";
export const PIPE_NOT_READY = "Conecte uma sessão Ruvo pronta sem objetivo ativo";
export const pipeStart = (name: string) => `Iniciar ${name}`;
export const PIPE_OBJECTIVE = "O que você quer concluir?";
export const PIPE_START = "Iniciar pipeline";
export const PIPE_STARTING = "Iniciando…";
export const PIPE_BAD_ID = "O identificador do pipeline é inválido.";
export const PIPE_BLANK_OBJECTIVE = "Descreva o resultado esperado antes de iniciar o pipeline.";
export const PIPE_STARTED = " iniciado na sessão Ruvo ativa.";
export const PIPE_IMPORT_TARGET = "Destino do programa";
export const PIPE_SOURCE = "Arquivo do programa";
export const PIPE_SOURCE_BLANK = "Escolha o arquivo .json do programa.";
export const PIPE_PREVIEWING = "Validando o schema do programa…";
export const NO_ID = "(sem id)";
export const ADAPTED = " Adaptado: ";
export const ALREADY_IMPORTED = " já importado";
export const PIPE_STATUS: Record<string, string> = {
  compatible: "compatível",
  adaptable: "adaptável (alguns campos foram ignorados)",
  incompatible: "incompatível",
};
export const pipeValidationSteps = (k: number, steps: number) =>
  `Validação automática em ${k} de ${steps} etapas`;
export const PIPE_NO_VALIDATION =
  "Sem comandos de validação automática. Cada etapa concluída vai pedir sua confirmação manual.";
export const PIPE_IMPORT = "Importar";
export const pipeImported = (name: string, target: string) =>
  `"${name}" importado em ${target}. Inicie-o em Executar quando quiser começar um fluxo real do Ruvo.`;
export const pipeSkipped = (name: string, target: string) =>
  `"${name}" já estava importado em ${target}; nada foi sobrescrito.`;
export const PIPE_PICKER = "Programa de pipeline";

// The activity view's card
export const CARD_TITLE = "Skills e MCP";
export const CARD_SUBTITLE = "Projeto + globais";
export const CARD_REFRESH = "Atualizar";
export const CARD_PROJECT = "Neste projeto";
export const CARD_GLOBAL = "Globais · todos os projetos";
export const CARD_EMPTY = "Nenhuma integração encontrada neste escopo.";
export const CARD_SAVED =
  "Preferência salva. Reconecte o Ruvo para aplicar às ferramentas da sessão.";
export const CARD_SKILLS = "Importar/gerenciar skills";
export const CARD_MCP = "Importar/gerenciar MCP";
