// The files panel's own texts.
export const TREE_REFRESH_FAILED = "Não foi possível atualizar os arquivos do projeto.";
export const FOLDER_GONE =
  "Uma pasta aberta foi movida ou removida. O restante da árvore foi atualizado.";
export const EMPTY_FOLDER = "A pasta está vazia.";
export const NO_PROJECT = "Selecione uma sessão com projeto.";
export const READING_PROJECT = "Lendo projeto…";
export const LOADING = "Carregando…";
export const OPEN_FAILED_SUFFIX =
  " O arquivo continua disponível na aba para abrir sua localização no gerenciador de arquivos.";
export const RENAME_DIRTY =
  "Salve ou descarte as alterações deste arquivo antes de renomeá-lo ou mover a pasta que o contém.";
export const DELETE_DIRTY =
  "Salve ou descarte as alterações deste arquivo antes de excluí-lo ou remover a pasta que o contém.";
export const MAX_NAME_CHARS = 255;
export const VIEW_FILES = "Arquivos do projeto";
export const HEADING = "PROJETO";
export const NO_PROJECT_SELECTED = "Nenhum projeto selecionado";
export const OPEN_FOLDER = "Abrir pasta no gerenciador de arquivos";
export const REFRESH_TREE = "Atualizar árvore";
export const MENU_OPEN = "Abrir";
export const MENU_SHOW = "Abrir no gerenciador de arquivos";
export const MENU_RENAME = "Renomear";
export const MENU_DELETE = "Excluir";
export const NO_TABS = "Prévia interna";
export const UNSAVED = "Alterações não salvas";
export const EMPTY_TITLE = "Abra um arquivo do projeto";
export const EMPTY_NOTE = "A árvore fica sincronizada com a pasta da sessão.";
export const NOT_SAVED_MARK = " · não salvo";
export const OPEN_IN_APP = "Abrir no aplicativo";
export const SHOW_FILE = "Mostrar arquivo no gerenciador de arquivos";
export const OPEN_FILE_FOLDER = "Abrir pasta do arquivo";
export const EDIT = "Editar";
export const DIFF = "Diff";
export const BACK_TO_EDITOR = "Voltar ao editor";
export const CANCEL = "Cancelar";
export const SAVE = "Salvar";
export const SAVING = "Salvando…";
export const CANNOT_PLAY = (name: string) => `Seu navegador não consegue reproduzir ${name}.`;
export const ARCHIVE_NOTE =
  "Arquivo compactado. Você pode abri-lo no aplicativo associado ou salvar uma cópia.";
export const NO_PREVIEW_NOTE =
  "Este formato não tem prévia incorporada. Abra pelo navegador ou salve uma cópia; a pasta também está disponível no gerenciador de arquivos.";
export const OPEN_BLOB = "Abrir arquivo";
export const DOWNLOAD_COPY = "Baixar cópia";
export const LOADING_PDF = "Carregando PDF…";
export const GUARD_EYEBROW = "EDITOR DE CÓDIGO";
export const GUARD_TITLE = "Alterações não salvas";
export const GUARD_TEXT = (name: string) =>
  `“${name}” tem alterações que ainda não foram salvas. Quer salvar antes de continuar?`;
export const DISCARD = "Descartar";
export const SAVE_AND_CONTINUE = "Salvar e continuar";
export const DIFF_HEADING = (name: string) => `Alterações não salvas em ${name}`;
export const DIFF_COLUMNS = ["Orig.", "Nova", "Δ", "Conteúdo"] as const;
export const ENTRY_EYEBROW = "ARQUIVOS DO PROJETO";
export const RENAME_TITLE = "Renomear item";
export const NEW_NAME = "Novo nome";
export const RENAME = "Renomear";
export const RENAMING = "Renomeando…";
export const DELETE_TITLE = "Confirmar exclusão";
export const DELETE_FOLDER_TEXT = (name: string) =>
  `A pasta “${name}” e todo o conteúdo serão removidos do disco.`;
export const DELETE_FILE_TEXT = (name: string) => `O arquivo “${name}” será removido do disco.`;
export const IRREVERSIBLE = " Essa ação não pode ser desfeita.";
export const DELETE = "Excluir arquivo";
export const DELETING = "Excluindo…";
export const OPEN_PROJECT_FOLDER = "Abrir pasta do projeto no gerenciador de arquivos";
export const WORKTREE = "worktree";
/** The file kinds as the toolbar and the status card name them (the wire values are English). */
export const KIND_LABELS: Record<string, string> = {
  directory: "pasta",
  markdown: "Markdown",
  pdf: "PDF",
  image: "imagem",
  archive: "arquivo compactado",
  text: "texto",
  unknown: "formato desconhecido",
};
