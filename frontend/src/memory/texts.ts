// The "Memória do projeto" card's texts.

export const MEMORY_TITLE = "Memória do projeto";
export const SUMMARY_OFF = "Desligada";
export const SUMMARY_ON = "Configurada";
export const BACKEND_LABEL = "Backend";
export const DEFAULT_HINDSIGHT_URL = "http://127.0.0.1:8888";

export const BACKENDS = ["off", "local", "dovaded", "hindsight", "sharpshooter"] as const;
export type MemoryBackend = (typeof BACKENDS)[number];

export const BACKEND_LABELS: Record<MemoryBackend, string> = {
  off: "Desligado",
  local: "Local · resumos",
  dovaded: "Dovaded · SQLite",
  hindsight: "Hindsight · remoto",
  sharpshooter: "Sharpshooter · decisões",
};
export const BACKEND_DESCRIPTIONS: Record<MemoryBackend, string> = {
  off: "Sem memória persistente entre sessões.",
  local: "Resumos e lições locais, separados por projeto; é o padrão inicial do Velmo.",
  dovaded: "Memórias estruturadas em SQLite local; isolamento configurável por projeto no Ruvo.",
  hindsight:
    "Memória remota em um servidor Hindsight; escopo do banco definido na configuração Ruvo.",
  sharpshooter: "Registra decisões de arquitetura, produto e estilo em arquivos do projeto.",
};
export const UNDOCUMENTED_WARNING =
  "⚠ Backend não documentado oficialmente pelo Ruvo; encontrado por sondagem direta do protocolo, sem garantia de estabilidade entre versões.";
export const LOCAL_WARNING =
  "Local só quer dizer onde o texto da memória fica salvo — o conteúdo ainda é enviado ao modelo (normalmente remoto) a cada turno para ser resumido e aplicado.";

export const HINT_READING = "Verificando o backend de memória…";
export const HINT_APPLYING = "Aplicando backend e reconectando a sessão…";
export const HINT_RUNNING = "Aguarde o fim da execução para trocar o backend.";
export const HINT_CONNECTED = "Aplicado nesta sessão após reconexão.";
export const HINT_NEXT = "Aplicado na próxima sessão Ruvo conectada.";

export const BACKEND_BUSY =
  "A sessão está executando. Aguarde terminar antes de trocar o backend de memória.";
export const REVERTED = (err: string) => `${err} A alteração foi revertida.`;
export const REVERT_FAILED = (err: string, err2: string) =>
  `${err} Não foi possível reverter automaticamente: ${err2}`;

export const HINDSIGHT_FIELD = "URL do servidor Hindsight";
export const SAVE_URL = "Salvar URL";
export const SAVING_URL = "Salvando…";
export const TEST_READY = "Testar prontidão";
export const TESTING = "Testando…";
export const READY = (status: number) => `Pronto · HTTP ${status}`;
export const HINDSIGHT_HINT =
  "A verificação consulta /health/ready. Configure o token no Ruvo como hindsight.apiToken ou HINDSIGHT_API_TOKEN. O Velmo não exibe nem armazena o segredo. HINDSIGHT_API_URL tem precedência sobre esta URL.";
export const HINDSIGHT_BUSY =
  "Aguarde a execução terminar antes de alterar a conexão do Hindsight.";

// `needsMemory`: nothing to show or sync while the backend is off; the diagnosis still runs.
export const MEMORY_COMMANDS = [
  { args: "view", label: "Ver", needsMemory: true },
  { args: "stats", label: "Stats", needsMemory: true },
  { args: "sync", label: "Sincronizar", needsMemory: true },
  { args: "diagnose", label: "Diagnóstico", needsMemory: false },
] as const;
export const NEEDS_MEMORY =
  "Com a memória desligada, Ver, Stats e Sincronizar não têm o que mostrar: escolha um backend para usá-los.";
export const LAST_OUTPUT = "Último retorno do Ruvo";
