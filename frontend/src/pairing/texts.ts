// The phone dialog's texts.
export const OPEN_BUTTON = "Celular";
export const EYEBROW = "ACESSO PELO CELULAR";
export const TITLE = "Continuar uma sessão";

export const CATALOG_ON = "Lista do celular ativa";
export const catalogCount = (n: number) =>
  n === 1 ? `${n} sessão sincronizada` : `${n} sessões sincronizadas`;
export const CATALOG_ON_NOTE = "Atualizada enquanto este Roruvo estiver aberto.";
export const CATALOG_OFF = "Acesse várias sessões pelo celular";
export const REFRESH = "Atualizar lista";
export const STOP = "Parar compartilhamento";
export const STOPPING = "Encerrando…";
export const ACTIVATE = "Ativar lista no celular";
export const ACTIVATING = "Preparando QR…";
export const CATALOG_NOTE =
  "O pareamento é somente leitura. A lista expira após dois minutos sem atualização; mantenha o Roruvo aberto no computador.";
export const SCAN = "Escaneie para abrir sua lista";

export const NO_FOLDER = "Pasta não informada";
export const NO_NAME = "Sessão Ruvo";
export const NO_MODEL = "Modelo não informado";
export const STATE_INPUT = "Aguardando sua resposta";
export const STATE_BUSY = "Em execução";
export const STATE_IDLE = "Em espera";
export const STATE_ACTIVE = "Ativa";
export const connected = (n: number) => ` · ${n} conectados`;
export const ACCESS = { control: "Controle", view: "Leitura", none: "Sem acesso" } as const;

export const LINK_VIEW = "Gerar QR de leitura";
export const LINK_CONTROL = "Gerar QR com controle";
export const COPY = "Copiar link";
export const OPEN = "Abrir link";
export const COPIED =
  "Link copiado. Trate-o como uma senha: quem o receber terá o acesso indicado.";
export const COPY_FAILED =
  "Não foi possível copiar automaticamente. Use o botão Abrir link no computador ou escaneie o QR pelo celular.";

export const AUTO_PUBLISH = "Auto-publicar próximas";
export const AUTO_START = "Ativar compartilhamento automático";
export const AUTO_DONE =
  "Pronto. As próximas sessões abertas no terminal do Ruvo aparecerão aqui para leitura. Esta preferência não altera sessões que já estão abertas.";
export const EMPTY =
  'Nenhuma sessão compartilhada agora. No terminal do Ruvo, o comando "/collab view" compartilha uma sessão aberta.';
