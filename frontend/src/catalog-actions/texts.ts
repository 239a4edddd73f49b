// Texts of the catalogue actions and the themed dialogs, byte for byte. The
// path placeholders name Linux folders.
import type { SessionImportSummary } from "../catalog/records";

export const EYEBROW = "VELMO";
export const CANCEL = "Cancelar";
export const CLOSE = "×";
export const PROMPT_MAX = 2000;

export const UNSAVED_FILE = (name: string, action: string) =>
  `O arquivo “${name}” tem alterações não salvas. Salve ou descarte antes de ${action}.`;
export const ACTION_OPEN_PROJECT = "abrir outro projeto";
export const ACTION_MOVE_PROJECT = "mover o projeto";
export const ACTION_ARCHIVE_PROJECT = "arquivar o projeto";
export const ACTION_REMOVE_PROJECT = "remover o projeto";
export const ACTION_RESTORE_CATALOG = "restaurar outro catálogo";

export const PATH_PLACEHOLDER = "/home/voce/Repos/meu-projeto";
export const BACKUP_PLACEHOLDER = "/home/voce/ruvo-studio-backup.json";

export const ADD_EYEBROW = "Novo projeto";
export const ADD_TITLE = "Adicionar pasta";
export const ADD_DESCRIPTION = "Use o caminho absoluto da pasta que deve ser aberta pelo Ruvo.";
export const ADD_FIELD = "Pasta do projeto";
export const ADD_PICK = "Escolher";
export const ADD_CREATE_FOLDER = "Criar a pasta se ela ainda não existir";
export const ADD_CONFIRM = "Adicionar projeto";
export const ADD_BUSY = "Adicionando projeto…";
export const ADD_BLANK = "Informe o caminho absoluto da pasta do projeto.";
export const PICK_PROMPT = {
  title: "Escolher pasta do projeto",
  description: "No navegador, informe o caminho absoluto da pasta que o Ruvo deve abrir.",
  label: "Caminho da pasta",
  placeholder: PATH_PLACEHOLDER,
  confirmLabel: "Usar caminho",
};
export const DEFAULT_PROJECT_NAME = "Projeto";
export const ADD_IMPORT_FAILED = (err: string) =>
  `Projeto adicionado, mas não foi possível sincronizar todas as sessões do Ruvo: ${err}`;

function extra(summary: SessionImportSummary, skipped: string, malformed: string): string {
  let out = "";
  if (summary.skipped) out += ` ${summary.skipped} ${skipped}`;
  if (summary.malformed) out += ` ${summary.malformed} ${malformed}`;
  return out;
}
export const IMPORT_PROJECT_NOTICE = (s: SessionImportSummary) =>
  `${s.imported} sessões novas importadas; ${s.matched} sessões do Ruvo encontradas nesta pasta.` +
  extra(
    s,
    "arquivo(s) ou diretório(s) inacessível(is) ignorado(s).",
    "registro(s) JSONL malformado(s) ignorado(s); cabeçalhos válidos foram preservados.",
  );
/** The two optional sentences of a synchronisation of every folder. */
export const SYNC_EXTRA = (s: SessionImportSummary) =>
  extra(
    s,
    "arquivo(s) ou pasta(s) inacessível(is) ignorado(s).",
    "registro(s) inválido(s) ignorado(s).",
  );
export const SYNC_ALL_NOTICE = (s: SessionImportSummary) =>
  `${s.imported} sessões novas importadas; ${s.matched} sessões do Ruvo encontradas.` +
  SYNC_EXTRA(s);

export const COPY_IN_FLIGHT =
  "A cópia ou o fork ainda está sendo registrado. Aguarde antes de trocar de sessão.";
export const COPY_GOAL_BUSY =
  "Pause ou pare o objetivo antes de duplicar ou abrir um fork desta sessão.";
export const COPY_NOT_CONNECTED = "Abra e conecte a sessão que deseja clonar.";
export const FORK_SUFFIX = " — fork";
export const DUPLICATE_SUFFIX = " — cópia";
export const COPY_RESTORE_FAILED = (err: string, err2: string) =>
  `${err}. Também não foi possível restaurar a sessão original: ${err2}`;

export const GOAL_RENAME_PROJECT =
  "Pause ou pare o objetivo antes de alterar a identidade do projeto ativo.";
export const RENAME_PROJECT = {
  title: "Renomear projeto",
  description: "O nome aparece na biblioteca do Roruvo.",
  label: "Nome do projeto",
  confirmLabel: "Salvar nome",
};
export const GOAL_MOVE_PROJECT =
  "Pause ou pare o objetivo antes de alterar a pasta do projeto ativo.";
export const MOVE_PROJECT = {
  title: "Alterar pasta do projeto",
  description: "Informe o caminho absoluto da nova pasta. Isso muda a raiz usada pelo Ruvo.",
  label: "Caminho da pasta",
  placeholder: PATH_PLACEHOLDER,
  confirmLabel: "Salvar pasta",
};
export const GOAL_ARCHIVE_PROJECT = "Pause ou pare o objetivo antes de arquivar o projeto ativo.";
export const ARCHIVE_PROJECT = (archive: boolean, name: string) => ({
  title: archive ? "Arquivar projeto?" : "Restaurar projeto?",
  description: `Deseja ${archive ? "arquivar" : "restaurar"} o projeto “${name}”?`,
  confirmLabel: archive ? "Arquivar projeto" : "Restaurar projeto",
});
export const GOAL_REMOVE_PROJECT =
  "Pause ou pare o objetivo antes de remover o projeto ativo do catálogo.";
export const REMOVE_PROJECT = (name: string) => ({
  title: "Remover projeto do catálogo?",
  description: `“${name}” será removido do catálogo. Os arquivos da pasta permanecerão no disco.`,
  confirmLabel: "Remover projeto",
  danger: true,
});
export const RENAME_SESSION = {
  title: "Renomear sessão",
  description: "Escolha um título fácil de identificar na biblioteca.",
  label: "Título da sessão",
  confirmLabel: "Salvar título",
};
export const GOAL_ARCHIVE_SESSION =
  "Pause ou pare o objetivo antes de arquivar a sessão que ele está usando.";
export const ARCHIVE_SESSION = (archive: boolean, title: string) => ({
  title: archive ? "Arquivar sessão?" : "Restaurar sessão?",
  description: `Deseja ${archive ? "arquivar" : "restaurar"} a sessão “${title}”?`,
  confirmLabel: archive ? "Arquivar sessão" : "Restaurar sessão",
});
export const GOAL_REMOVE_SESSION =
  "Pause ou pare o objetivo antes de remover a sessão que ele está usando.";
export const REMOVE_SESSION = (title: string) => ({
  title: "Remover sessão do catálogo?",
  description: `“${title}” será removida do catálogo, mas o arquivo de sessão do Ruvo continuará no disco.`,
  confirmLabel: "Remover sessão",
  danger: true,
});
export const BACKUP_PROMPT = {
  title: "Salvar backup do catálogo",
  description: "Informe o caminho completo para salvar o arquivo JSON.",
  label: "Destino do backup",
  initialValue: "ruvo-studio-backup.json",
  placeholder: BACKUP_PLACEHOLDER,
  confirmLabel: "Salvar backup",
};
export const BACKUP_SAVED = (path: string) => `Backup salvo em ${path}.`;
export const GOAL_RESTORE = "Pause ou pare o objetivo antes de restaurar outro catálogo.";
export const RESTORE_PROMPT = {
  title: "Restaurar backup do catálogo",
  description: "Informe o caminho completo do arquivo JSON de backup.",
  label: "Arquivo de backup",
  initialValue: "",
  placeholder: BACKUP_PLACEHOLDER,
  confirmLabel: "Continuar",
};
export const RESTORE_CONFIRM = {
  title: "Substituir catálogo atual?",
  description:
    "O backup substituirá o catálogo atual. Uma cópia anterior será preservada como .pre-restore.",
  confirmLabel: "Restaurar catálogo",
  danger: true,
};
export const RESTORED = (path: string) => `Catálogo restaurado. A cópia anterior ficou em ${path}.`;
// The catalogue's part of the settings hub's "Conexão e dados" section.
export const EXPORT_BACKUP = "Exportar backup";
export const RESTORE_BACKUP = "Restaurar backup";
export const RESTORE_BACKUP_NOTE =
  "Restaurar encerra a sessão atual e guarda o catálogo anterior para recuperação.";
