// Texts of the command bridge and host services, byte for byte. The
// port hint names the Linux shell form of setting the companion's port.

export const TEXT_COMPANION_DOWN_DEFAULT = (origin: string) =>
  `O companion local em ${origin} não está disponível. Inicie \`npm run companion\` na pasta do projeto e tente novamente.`;
export const TEXT_COMPANION_DOWN_PORT = (origin: string, port: string) =>
  `O companion local em ${origin} não está disponível. Para usar esta porta no terminal, execute \`RUVO_COMPANION_PORT='${port}' npm run companion\` na pasta do projeto e tente novamente.`;
export const TEXT_COMPANION_HTTP = (status: number) => `O companion respondeu com HTTP ${status}.`;

export const TEXT_POPUP_BLOCKED =
  "O navegador bloqueou a nova aba. Permita pop-ups e tente novamente.";
export const TEXT_EXTERNAL_OPEN_FAILED = "Não foi possível abrir o navegador externo. ";
export const TEXT_INSTALL_DESKTOP_ONLY =
  "A instalação automática do Ruvo está disponível somente no app desktop Velmo.";
export const TEXT_DROP_DESKTOP_ONLY = "O arraste nativo só está disponível no app desktop Velmo.";

export const TITLE_PICK_PROJECT = "Escolha a pasta do projeto";
export const TITLE_PICK_SESSION_FOLDER = "Escolha uma pasta de sessões Ruvo";
export const TITLE_RESTORE_BACKUP = "Restaurar backup do catálogo";
export const TITLE_SAVE_BACKUP = "Salvar backup do catálogo";
export const BACKUP_DEFAULT_NAME = "velmo-backup.json";
export const BACKUP_FILTER_NAME = "Backup Velmo";
